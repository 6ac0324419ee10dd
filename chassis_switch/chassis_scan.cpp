/*
 * Walks the PCI device tree to find chassis: switches whose downstream ports have PCIe-to-PCI
 * bridges as first children. scanPCIBusTree records every device and puts each such port in
 * bridgeList. It then takes each device one bus above a bridge's port as the switch's upstream
 * port and passes its subsystem identifiers to findchassis. For one switch type, when that
 * identifies nothing, findParent climbs a level and tries identifiers found there. findchassis
 * adds at most one chassis per upstream bus to foundChassisList, with the bridge child buses as
 * its segments.
 */
#include "chassis_scan.h"

#include <algorithm>
#include <optional>

#include "chassis_models.h"
#include "device_tree.h"
#include "last_error.h"
#include "log.h"
#include "pci_ids.h"

namespace talvern::chassis_switch {

using common::WriteLogFile;
using pci::TextProperty;

std::vector<ChassisEntry> foundChassisList;
std::vector<BridgeEntry> bridgeList;

namespace {

// Identifier of the PCIe-to-PCI bridge in a child's instance ID.
constexpr const char* kBridgeDeviceText = "E112";
// Switches whose own subsystem identifiers name the model.
constexpr std::int32_t kSwitch8724 = 0x8724;
constexpr std::int32_t kSwitch8748 = 0x8748;
// A switch that may carry foreign identifiers; the model is then looked up one level up.
constexpr std::int32_t kSwitch2608 = 0x2608;

constexpr std::uint32_t kSetFlags = pci::kPresent | pci::kAllClasses;

std::string str(std::int64_t v) {
    return std::to_string(v);
}

// Accepts 1 through 256, so a child bus of 0 is refused.
bool validChildBus(std::uint32_t bus) {
    return bus >= 1 && bus <= 256;
}

// Reads and parses the hardware IDs into `r`; returns the fields converted, or
// -1 when the property could not be read.
int readHardwareIds(pci::DeviceSet& set, std::uint32_t index, PciDeviceRecord& r) {
    // Returns -1 only when the text cannot be read. Otherwise it returns parseHardwareId's count,
    // and all four identifiers are copied whatever that count is.
    if (!set.readText(index, TextProperty::HardwareIds, &r.hardwareIds)) return -1;
    pci::HardwareIdFields f;
    const int n = pci::parseHardwareId(r.hardwareIds, &f);
    r.vendorId = f.vendorId;
    r.deviceId = f.deviceId;
    r.subsystemId = f.subsystemId;
    r.subsystemVendorId = f.subsystemVendorId;
    return n;
}

int readLocation(pci::DeviceSet& set, std::uint32_t index, PciDeviceRecord& r) {
    if (!set.readText(index, TextProperty::LocationInfo, &r.locationInfo)) return -1;
    pci::LocationFields f;
    const int n = pci::parseLocation(r.locationInfo, &f);
    r.pciBus = f.bus;
    r.pciDevice = f.device;
    r.pciFunction = f.function;
    return n;
}

// Bus of the switch's upstream port, derived from the last bridge found.
std::uint32_t upstreamBusOfLastBridge() {
    // Precondition: bridgeList is not empty. It uses the last bridge in the list, whichever bridge
    // matched, and subtracts in 64 bits before narrowing: a port on bus 3 gives 2.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(bridgeList.back().pciBus) - 1);
}

}  // namespace

const std::vector<ChassisEntry>& chassisModelTable() {
    // Built once, on the first call, from chassis_models::kModelRows. parentBus and segmentBuses
    // stay zero in these rows.
    static const std::vector<ChassisEntry> table = [] {
        std::vector<ChassisEntry> rows;
        for (const chassis_models::ModelRow& m : chassis_models::kModelRows) {
            ChassisEntry e;
            e.partNumber = m.partNumber;
            e.subsystemVendorId = m.subsystemVendorId;
            e.subsystemId = m.subsystemId;
            e.segmentCount = m.segmentCount;
            rows.push_back(e);
        }
        return rows;
    }();
    return table;
}

bool isAcceptedSubsystemVendor(std::int32_t subsystemVendorId) {
    return subsystemVendorId == chassis_models::kFirstSubsystemVendorId ||
           subsystemVendorId == chassis_models::kSecondSubsystemVendorId;
}

bool scanPCIBusTree() {
    // Phase 1: collect every device, noting the downstream ports whose first
    // child is a PCIe-to-PCI bridge.
    std::vector<PciDeviceRecord> deviceList;
    {
        auto set = pci::activeTree().openPciDevices(kSetFlags);
        if (!set) {
            WriteLogFile("scanPCIBusTree: invalid device handle");
            return false;
        }
        pci::DevNode node = 0;
        for (std::uint32_t index = 0; set->member(index, &node); ++index) {
            PciDeviceRecord r;
            set->readText(index, TextProperty::Description, &r.description);
            const int ids = readHardwareIds(*set, index, r);
            // Partial parses are logged: 0 to 3 of the four identifiers here, or 0 to 2 of bus,
            // device and function below. An unreadable property (-1) is not logged, and the record
            // keeps whatever fields came through.
            if (ids >= 0 && ids < 4) {
                WriteLogFile("scanPCIBusTree: Failed to get hardware ids error code --> " +
                             str(platform::lastErrorCode()));
            }
            const int location = readLocation(*set, index, r);
            if (location >= 0 && location < 3) {
                WriteLogFile("scanPCIBusTree: Failed to get bus enumeration! error code --> " +
                             str(platform::lastErrorCode()));
            }
            // Only the first child counts: the children text is the first child's instance ID.
            pci::DevNode child = 0;
            std::uint32_t childBus = 0;
            // Every test must pass in turn: the children text contains kBridgeDeviceText, the node
            // has a first child, that child's bus can be read, and it lies in 1 to 256.
            if (set->readText(index, TextProperty::Children, &r.children) &&
                r.children.find(kBridgeDeviceText) != std::string::npos &&
                set->firstChild(node, &child) && set->busNumber(child, &childBus) &&
                validChildBus(childBus)) {
                r.childBus = childBus;
                r.isBridgeParent = 1;
                // The entry keeps the port's own bus, device and function, plus a copy of the
                // whole record.
                bridgeList.push_back(
                    BridgeEntry{childBus, r.pciBus, r.pciDevice, r.pciFunction, r});
                WriteLogFile("scanPCIBusTree: Bridge child found! Parent:   \t" + r.description);
                WriteLogFile("scanPCIBusTree: Bridge child found! PCIe-PCI:   \t" + str(childBus));
                WriteLogFile("scanPCIBusTree: Bridge child found! Bus:   \t" + str(r.pciBus));
                WriteLogFile("scanPCIBusTree: Bridge child found! DEV:   \t" + str(r.pciDevice));
                WriteLogFile("scanPCIBusTree: Bridge child found! FUNC:   \t" + str(r.pciFunction));
            }
            deviceList.push_back(r);
        }
    }  // the device set is released here, before findParent opens its own

    // Phase 2: a device one bus above a bridge's port is the switch's upstream port.
    for (const PciDeviceRecord& d : deviceList) {
        // A device whose bus plus one equals a bridge's port bus is taken as the upstream port: a
        // switch on bus 2 matches ports on bus 3. With several bridges, findchassis runs once per
        // bridge and keeps only the first.
        for (std::size_t b = 0; b < bridgeList.size(); ++b) {
            // Wide arithmetic: a location may read as the largest int, whose
            // successor is no bus at all.
            if (std::int64_t{bridgeList[b].pciBus} != std::int64_t{d.pciBus} + 1) continue;
            const std::uint32_t upstreamBus = static_cast<std::uint32_t>(d.pciBus);
            // These two switch types are identified by their own subsystem identifiers.
            if (d.deviceId == kSwitch8724 || d.deviceId == kSwitch8748) {
                WriteLogFile("scanPCIBusTree: \t \tVendor Id: " + str(d.vendorId) +
                             " \t Device Id: " + str(d.deviceId) + " \t SubDev Id: " +
                             str(d.subsystemId) + " \t SubVen Id: " + str(d.subsystemVendorId));
                findchassis(d.subsystemId, d.subsystemVendorId, upstreamBus);
            } else if (d.deviceId == kSwitch2608) {
                // findchassis returns false for an unaccepted subsystem vendor, or while
                // foundChassisList is still empty. Only then is findParent tried, starting from
                // the bus above the last bridge.
                if (!findchassis(d.subsystemId, d.subsystemVendorId, upstreamBus)) {
                    WriteLogFile("scanPCIBusTree: \tSwtich: PI7C9X2G608GP");
                    findParent(upstreamBusOfLastBridge());
                }
            }
        }
    }

    // Phase 3.
    if (!foundChassisList.empty()) return true;
    WriteLogFile("scanPCIBusTree: No Chassis found!");
    return false;
}

bool findchassis(const std::int32_t& subsystemId, const std::int32_t& subsystemVendorId,
                 const std::uint32_t& parentBus) {
    // Once the vendor is one of the two accepted, only the subsystem identifier is compared with
    // the table rows.
    if (!isAcceptedSubsystemVendor(subsystemVendorId)) return false;
    for (const ChassisEntry& row : chassisModelTable()) {
        if (row.subsystemId != subsystemId) continue;
        // An upstream bus already listed ends the call with true, so one switch yields one chassis
        // across rows, bridges and scans.
        for (const ChassisEntry& known : foundChassisList) {
            if (known.parentBus == parentBus) return true;
        }
        ChassisEntry chassis;
        chassis.partNumber = row.partNumber;
        chassis.subsystemVendorId = row.subsystemVendorId;
        chassis.subsystemId = row.subsystemId;
        chassis.segmentCount = row.segmentCount;
        chassis.parentBus = parentBus;
        std::size_t used = 0;
        for (const BridgeEntry& bridge : bridgeList) {
            // Only bridges whose port is one bus below the switch become its segments; parentBus +
            // 1 is computed unsigned and then narrowed.
            if (bridge.pciBus != static_cast<std::int32_t>(parentBus + 1)) continue;
            if (used == chassis.segmentBuses.size()) {
                // The record has four segment slots; a fifth bridge cannot be a segment.
                WriteLogFile("findchassis: more than four bridges below the switch on bus " +
                             str(parentBus) + ", ignoring the bridge to bus " +
                             str(bridge.childBus));
                continue;
            }
            chassis.segmentBuses[used++] = static_cast<std::int32_t>(bridge.childBus);
        }
        // Non-zero buses ascend and zeros go last: slots holding 9, 6, 0, 0 become 6, 9, 0, 0.
        std::sort(chassis.segmentBuses.begin(), chassis.segmentBuses.end(),
                  [](std::int32_t a, std::int32_t b) { return a != 0 && (b == 0 || a < b); });
        foundChassisList.push_back(chassis);
    }
    // Also reached when no row matched. The result then only tells whether earlier chassis exist,
    // and the whole list is logged again.
    if (foundChassisList.empty()) return false;
    WriteLogFile("findchassis: Chassis Identified: ");
    for (const ChassisEntry& c : foundChassisList) {
        WriteLogFile("findchassis:\t- " + c.partNumber);
        WriteLogFile("findchassis:\t\t PCIe Parent - " + str(c.parentBus));
        for (std::int32_t bus : c.segmentBuses)
            WriteLogFile("findchassis:\t\t PCI BUS - " + str(bus));
    }
    return true;
}

bool findParent(std::uint32_t targetBus) {
    if (bridgeList.empty()) {
        // The chassis would be keyed by the bus above the last bridge; without one there is no key.
        WriteLogFile("findParent: no bridge found, nothing to search from");
        return false;
    }
    // One device set is used to find the port; inside a match a second set is opened for the
    // devices above it, both from the active tree.
    auto ports = pci::activeTree().openPciDevices(kSetFlags);
    if (!ports) {
        WriteLogFile("findParent: invalid device handle");
        return false;
    }
    pci::DevNode node = 0;
    for (std::uint32_t index = 0; ports->member(index, &node); ++index) {
        PciDeviceRecord port;
        if (!ports->readText(index, TextProperty::Children, &port.children)) continue;
        pci::DevNode child = 0;
        std::uint32_t childBus = 0;
        // Only a port whose first child's bus equals targetBus is examined; the scan passes the
        // bus from upstreamBusOfLastBridge.
        if (!ports->firstChild(node, &child) || !ports->busNumber(child, &childBus) ||
            !validChildBus(childBus) || childBus != targetBus) {
            continue;
        }
        std::optional<std::int64_t> searchBus;  // one below the smallest int is no bus
        const int location = readLocation(*ports, index, port);
        // Any readable location gives the bus to search, one below the port's bus. The detail line
        // is logged only when all three fields parsed.
        if (location >= 0) {
            if (location == 3) {
                WriteLogFile("findParent: \tBus Number: " + str(port.pciBus) + " Dev Number: " +
                             str(port.pciDevice) + " Device func: " + str(port.pciFunction));
            }
            searchBus = std::int64_t{port.pciBus} - 1;
        }
        // The port's identifiers are only logged, and only when all four parsed.
        if (readHardwareIds(*ports, index, port) == 4) {
            WriteLogFile("findParent: \tParent Id: " + str(port.vendorId) + " Parent Id: " +
                         str(port.deviceId) + " Parent Id: " + str(port.subsystemVendorId) +
                         " \t Parent Id: " + str(port.subsystemId));
        }
        if (!searchBus) {
            // Without the port's own bus there is no bus above it to search.
            WriteLogFile("findParent: location of the parent port unknown, skipping it");
            continue;
        }
        auto devices = pci::activeTree().openPciDevices(kSetFlags);
        if (!devices) {
            WriteLogFile("findParent: invalid device handle");
            return false;
        }
        pci::DevNode other = 0;
        for (std::uint32_t j = 0; devices->member(j, &other); ++j) {
            PciDeviceRecord d;
            // Devices whose location or identifiers cannot be read are skipped.
            if (readLocation(*devices, j, d) < 0 || readHardwareIds(*devices, j, d) < 0) continue;
            if (std::int64_t{d.pciBus} != *searchBus) continue;
            WriteLogFile("findParent: \tLast parent Ven-Id: " + str(d.vendorId) +
                         " Last parent Dev-Id: " + str(d.deviceId) +
                         " Last parent SubVenId: " + str(d.subsystemVendorId) +
                         " Last parent SubDev-Id: " + str(d.subsystemId));
            // The chassis is keyed by the bus above the last bridge, not by the bus of the device
            // matched here. The first device that identifies a chassis ends the search.
            if (findchassis(d.subsystemId, d.subsystemVendorId, upstreamBusOfLastBridge()))
                return true;
        }
    }
    return false;
}

}  // namespace talvern::chassis_switch
