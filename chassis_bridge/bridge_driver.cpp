/*
 * Answers the chassis count and root-bus-number requests for one bridge-based chassis model by
 * looking for its PCIe-to-PCI bridges in the active PCI device tree. getCount checks the vendor
 * and model. Under stateLock it then calls createmutex, which runs scanPCIBusTree under the
 * cross-process EEPROM mutex and refills the three shared bridge globals. The count is then
 * checked against the build's bridge rule before the caller's count is raised. getBusNumber never
 * scans and only reads what the last scan left, so before any count it returns 0 for the first
 * bus.
 */
#include "bridge_driver.h"

#include <cstring>

#include "device_tree.h"
#include "driver_frame.h"
#include "library_frame.h"
#include "log.h"
#include "pci_ids.h"
#include "pxisa_chassis.h"

namespace talvern::chassis_bridge {

using common::WriteLogFile;

// Shared scan results, guarded by stateLock during driver calls; each scan zeroes all three before
// it looks.
std::int32_t pciBridgeCount = 0;
std::int32_t firstBridgeBus = 0;
std::int32_t secondBridgeBus = 0;
std::mutex stateLock;

namespace {

// A device counts as a bridge only when its instance id parses to exactly this vendor and device
// pair.
constexpr std::int32_t kBridgeVendorId = 0x12D8;
constexpr std::int32_t kBridgeDeviceId = 0xE112;

std::string str(std::int64_t v) {
    return std::to_string(v);
}

// Exact, case-sensitive comparison, so other case or a trailing space is rejected; callers must
// rule out null first.
bool isOurs(const char* vendor, const char* model) {
    return std::strcmp(vendor, kVendorName) == 0 && std::strcmp(model, chassisModelCode) == 0;
}

// Returns 0 and adds one to *count when the model's chassis is found. Returns 0 with *count
// unchanged when the tree has no bridge. Returns -1 on a null argument, a foreign vendor or model,
// a scan that could not look, or a bridge count the build rejects.
std::int32_t getCount(const char* vendor, const char* model, std::int32_t* count) {
    const std::string name = "PXISA_Chassis_GetCount";
    WriteLogFile(name + "(" + common::argumentText(vendor) + ", " + common::argumentText(model) + ", " +
                 (count != nullptr ? str(*count) : std::string("(null)")) + ")");
    if (vendor == nullptr || model == nullptr || count == nullptr) {
        WriteLogFile(name + ": null argument");
        return -1;
    }
    if (!isOurs(vendor, model)) return -1;
    WriteLogFile(name + ": vendor/model match");
    // Held across the scan, so a bus request from another thread never sees the globals half
    // refilled.
    std::lock_guard<std::mutex> guard(stateLock);
    bool failed = false;
    if (!createmutex(&failed)) {
        // A tree without the bridge is a successful count of zero; a scan that
        // could not look (no device set, no bus number, no mutex) is a failure.
        return failed ? -1 : 0;
    }
    // The two-bridge build fails on anything but exactly two bridges; the one-bridge build fails
    // only on exactly two, so three bridges still count.
    if (kTwoBridgeModel) {
        WriteLogFile(name + "PCI Tree scaned!");
        if (pciBridgeCount != 2) {
            WriteLogFile(name + "No second Bridge found!");
            return -1;
        }
    } else if (pciBridgeCount == 2) {
        WriteLogFile(name + "Found two Bridges! Not the 18Slot");
        return -1;
    }
    // Adds one chassis to the caller's value, e.g. 3 becomes 4.
    ++*count;
    WriteLogFile(name + "Exit: (" + vendor + ", " + model + ", " + str(*count) + ")");
    return 0;
}

// Only segment 1 with chassis 1 gets the first bridge's bus. Every other pair, even zero or
// negative ones, gets the second bridge's bus. When there is no second bus it fails and leaves
// *busNumber untouched.
std::int32_t getBusNumber(const char* vendor, const char* model, std::int32_t segment,
                          std::int32_t chassisNumber, std::int32_t* busNumber) {
    const std::string name = "PXISA_Chassis_GetPCIRootBusNumber";
    WriteLogFile(name + "(" + common::argumentText(vendor) + ", " + common::argumentText(model) + ", " + str(segment) + ", " +
                 str(chassisNumber) + ")");
    if (vendor == nullptr || model == nullptr || busNumber == nullptr) {
        WriteLogFile(name + ": null argument");
        return -1;
    }
    if (!isOurs(vendor, model)) {
        WriteLogFile(name + ": vendor/model mismatch");
        return -1;
    }
    std::lock_guard<std::mutex> guard(stateLock);
    std::int32_t value = 0;
    if (segment == 1 && chassisNumber == 1) {
        // This is 0 when no scan has run or the last scan found nothing, and 0 is still returned
        // as success.
        value = firstBridgeBus;
    } else if (secondBridgeBus == 0) {
        WriteLogFile(name + ": No second Busnumber");
        return -1;
    } else {
        value = secondBridgeBus;
    }
    *busNumber = value;
    WriteLogFile(name + ": returning busNumber = " + str(value));
    return 0;
}

}  // namespace

// Walks every present device and skips any whose instance id cannot be read or does not match. It
// records the bus behind each matching bridge in enumeration order, so a third or later bridge
// overwrites secondBridgeBus.
bool scanPCIBusTree(bool* failed) {
    if (failed != nullptr) *failed = false;
    WriteLogFile("scanPCIBusTree()");
    pciBridgeCount = 0;
    firstBridgeBus = 0;
    secondBridgeBus = 0;
    auto set = pci::activeTree().openPciDevices(pci::kPresent | pci::kAllClasses | pci::kProfile);
    if (!set) {
        WriteLogFile("scanPCIBusTree: invalid device handle");
        if (failed != nullptr) *failed = true;
        return false;
    }
    pci::DevNode node = 0;
    for (std::uint32_t index = 0; set->member(index, &node); ++index) {
        std::string id;
        if (!set->instanceId(node, &id)) continue;
        std::int32_t vendor = 0, device = 0;
        // A parse result below 2 means the id did not yield both numbers.
        if (pci::parseInstanceId(id, &vendor, &device) < 2 || vendor != kBridgeVendorId ||
            device != kBridgeDeviceId) {
            continue;
        }
        ++pciBridgeCount;
        std::uint32_t bus = 0;
        if (!set->busNumber(node, &bus)) {
            WriteLogFile("scanPCIBusTree: failed to obtain PCI bridge bus number");
            if (failed != nullptr) *failed = true;
            return false;
        }
        // Records the bridge's own bus plus one, e.g. a bridge on bus 4 records 5.
        const std::int32_t behind = static_cast<std::int32_t>(static_cast<std::int64_t>(bus) + 1);
        // Each recorded value is a bus plus one, so 0 here means no bridge has been recorded yet.
        if (firstBridgeBus == 0) {
            firstBridgeBus = behind;
            WriteLogFile("scanPCIBusTree: First Brdige bus number is:  " + str(behind));
        } else {
            secondBridgeBus = behind;
            WriteLogFile("scanPCIBusTree: Second Brdige bus number is:  " + str(behind));
        }
    }
    if (firstBridgeBus != 0 || secondBridgeBus != 0) return true;
    WriteLogFile("scanPCIBusTree: PCI bridge not found!");
    return false;
}

// True only when the scan ran under the mutex and found a bridge; *failed combines a mutex failure
// with a scan failure.
bool createmutex(bool* failed) {
    bool scanFailed = false;
    const platform::Result<bool> found = common::scanUnderEepromMutex([&] { return scanPCIBusTree(&scanFailed); });
    const bool mutexFailed = !found;
    if (mutexFailed) {
        // No scan ran: forget the previous one rather than answer bus requests from it.
        pciBridgeCount = 0;
        firstBridgeBus = 0;
        secondBridgeBus = 0;
    }
    if (failed != nullptr) *failed = mutexFailed || scanFailed;
    return found.value_or(false);
}

}  // namespace talvern::chassis_bridge

namespace talvern::common {

// Logging is always on here, so the frame always takes the process name.
bool handleLibraryEvent(platform::LibraryEvent event, bool) { return logDriverLibraryEvent(event); }

// Registers getCount and getBusNumber with the common frame.
const DriverCalls kDriverCalls{&chassis_bridge::getCount, &chassis_bridge::getBusNumber};

}  // namespace talvern::common
