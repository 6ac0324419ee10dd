// The switch-based chassis driver's view of the PCI device tree: the scan that
// finds chassis switches with PCIe-to-PCI bridges below them, the model lookup,
// and the process-wide lists they fill.
//
// Nothing here locks: the callers (chassis_driver.cpp) hold the chassis EEPROM
// mutex around a scan and the process's list lock around every use of the lists.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace talvern::chassis_switch {

// What the scan learns about one PCI device; zero where a property or parse failed.
struct PciDeviceRecord {
    std::string description;
    std::string hardwareIds;
    std::string locationInfo;
    std::string children;
    std::int32_t pciBus = 0;
    std::int32_t pciDevice = 0;
    std::int32_t pciFunction = 0;
    std::int32_t vendorId = 0;
    std::int32_t deviceId = 0;
    std::int32_t subsystemId = 0;
    std::int32_t subsystemVendorId = 0;
    std::uint8_t isBridgeParent = 0;
    std::uint32_t childBus = 0;
};

// A device whose first child is a PCIe-to-PCI bridge: a downstream port of a switch.
struct BridgeEntry {
    std::uint32_t childBus = 0;
    std::int32_t pciBus = 0;
    std::int32_t pciDevice = 0;
    std::int32_t pciFunction = 0;
    PciDeviceRecord parent;
};

// A chassis model (a row of the model table) or an identified chassis.
struct ChassisEntry {
    std::string partNumber;
    std::int32_t subsystemVendorId = 0;
    std::int32_t subsystemId = 0;
    std::int32_t segmentCount = 0;
    std::uint32_t parentBus = 0;                 // bus of the switch's upstream port
    std::array<std::int32_t, 4> segmentBuses{};  // bridge child buses, ascending, zeros last
};

// The 41 models, in table order, from chassis_models.csv.
const std::vector<ChassisEntry>& chassisModelTable();
// True for the two subsystem vendor identifiers of the model table.
bool isAcceptedSubsystemVendor(std::int32_t subsystemVendorId);

// Chassis identified by every scan of this process, in the order found; never shrinks.
extern std::vector<ChassisEntry> foundChassisList;
// Bridges of the most recent scan, in discovery order.
extern std::vector<BridgeEntry> bridgeList;

// Scans the active PCI device tree (pci::activeTree()) and identifies chassis.
// True when foundChassisList is not empty afterwards.
bool scanPCIBusTree();

// Identifies the model with `subsystemId` for the switch whose upstream port is
// on `parentBus`, adding it to foundChassisList once. True when foundChassisList
// is not empty afterwards.
bool findchassis(const std::int32_t& subsystemId, const std::int32_t& subsystemVendorId,
                 const std::uint32_t& parentBus);

// Looks one level above a switch whose own identifiers name no model: finds the
// port whose first child sits on `targetBus`, then a device one bus above that
// port whose identifiers may name the chassis. True when it identified one.
bool findParent(std::uint32_t targetBus);

}  // namespace talvern::chassis_switch
