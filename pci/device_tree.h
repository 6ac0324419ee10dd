// The PCI device tree as the chassis drivers scan it: sets of present PCI
// devices, their text properties, first child, bus number and instance ID.
//
// Two implementations ship: SetupAPI/CfgMgr32 on Windows and sysfs on Linux
// (under the TALVERN_ROOT override, so tests and the demo run the real code
// against fake trees). The driver tests on both platforms add an in-memory
// fixture (tests/support/fixture_tree.h); Wine's CfgMgr32 child and bus-number
// calls are stubs, so the fixture is what drives the logic there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace talvern::pci {

// Flags of a device set, with the values SetupAPI gives them (DIGCF_*). Only
// the Windows implementation tells them apart; the others always list every
// device present.
enum SetFlag : std::uint32_t {
    kPresent = 0x2,
    kAllClasses = 0x4,
    kProfile = 0x8,
};

enum class TextProperty {
    Description,   // device description (DEVPKEY_Device_DeviceDesc)
    HardwareIds,   // "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssSSSS&REV_rr" first
                   // (DEVPKEY_Device_HardwareIds)
    LocationInfo,  // "PCI bus B, device D, function F" (DEVPKEY_Device_LocationInfo)
    Children,      // instance IDs of the children, first one first (DEVPKEY_Device_Children)
};

// A device node (a CfgMgr32 DEVINST). Valid while the set that produced it is open.
using DevNode = std::uint32_t;

// Longest text a property read can return: the drivers' property fields hold
// 260 UTF-16 units including the terminating zero.
inline constexpr std::size_t kMaxTextLength = 259;

// One enumeration of devices; releases what it holds when destroyed.
class DeviceSet {
  public:
    virtual ~DeviceSet() = default;

    // The node of member `index` (0, 1, 2, ...); false past the last member.
    virtual bool member(std::uint32_t index, DevNode* node) = 0;

    // Reads a text property of member `index`, narrowed to 8 bits by keeping
    // the low byte of each UTF-16 unit, up to its first zero (so a list yields
    // its first string). False when the device lacks the property or it is
    // longer than kMaxTextLength; `text` is then untouched.
    virtual bool readText(std::uint32_t index, TextProperty property, std::string* text) = 0;

    // The first child of `node` (CM_Get_Child); false when it has none.
    virtual bool firstChild(DevNode node, DevNode* child) = 0;

    // The bus number of `node` (CM_DRP_BUSNUMBER): the bus the device sits on.
    virtual bool busNumber(DevNode node, std::uint32_t* bus) = 0;

    // The instance ID of `node` (CM_Get_Device_IDA, at most 259 characters).
    virtual bool instanceId(DevNode node, std::string* id) = 0;
};

class DeviceTree {
  public:
    virtual ~DeviceTree() = default;

    // Opens a set of the devices of enumerator "PCI" with `flags` (SetFlag
    // bits). Null on failure, with lastErrorCode() telling why.
    virtual std::unique_ptr<DeviceSet> openPciDevices(std::uint32_t flags) = 0;
};

// The platform's own device tree (SetupAPI, or sysfs under the root override).
DeviceTree& systemTree();

// The tree the drivers scan. A seam at link time: the shipped libraries link
// active_tree_system.cpp (the system tree); the driver tests link the fixture
// library's definition instead, which lets a test choose the tree.
DeviceTree& activeTree();

}  // namespace talvern::pci
