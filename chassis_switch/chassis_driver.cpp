/*
 * Carries out the two chassis calls behind the exported API: counting the chassis of a model, and
 * giving one PCI root bus of a chassis. A count clears bridgeList and rescans the tree under the
 * EEPROM mutex, then counts matching rows of foundChassisList. A bus request does not scan, so it
 * sees only what earlier counts found. Both hold listsLock while they use the lists, and
 * kDriverCalls hands both to the common frame.
 */
#include "chassis_driver.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chassis_scan.h"
#include "driver_frame.h"
#include "git_revision.h"
#include "library_frame.h"
#include "log.h"
#include "pxisa_chassis.h"

namespace talvern::chassis_switch {

using common::WriteLogFile;

std::mutex listsLock;

namespace {

std::string str(std::int64_t v) {
    return std::to_string(v);
}

// Exact, case-sensitive match against kVendorNames, so "talvern" is refused.
bool isAcceptedVendor(const char* vendor) {
    return std::any_of(std::begin(kVendorNames), std::end(kVendorNames),
                       [vendor](const char* name) { return std::strcmp(vendor, name) == 0; });
}

std::int32_t getCount(const char* vendor, const char* model, std::int32_t* count) {
    WriteLogFile("PXISA_Chassis_GetCount(" + common::argumentText(vendor) + ", " + common::argumentText(model) + ", " +
                 (count != nullptr ? str(*count) : std::string("(null)")) + ")");
    if (vendor == nullptr || model == nullptr || count == nullptr) {
        WriteLogFile("PXISA_Chassis_GetCount: null argument");
        return -1;
    }
    WriteLogFile(versionText());
    std::lock_guard<std::mutex> guard(listsLock);
    // Bridges belong to one scan, but foundChassisList is kept between calls. findchassis skips a
    // switch bus it already holds, so repeating a count does not duplicate chassis.
    bridgeList.clear();
    if (!createmutex()) {
        WriteLogFile("PXISA_Chassis_GetCount: Error Scanning PCI tree!");
        return -1;
    }
    // The vendor is tested only after the scan, so a refused vendor still rescans and fills
    // foundChassisList, and it fails without a log line of its own.
    if (!isAcceptedVendor(vendor)) return -1;
    for (const ChassisEntry& chassis : foundChassisList) {
        // Adds to the caller's value instead of resetting it: a start of 3 with one match ends at
        // 4.
        if (chassis.partNumber == model) ++*count;
    }
    // Success depends on the final value, so a non-zero starting count succeeds even when no
    // chassis of the model exists.
    if (*count != 0) {
        WriteLogFile("PXISA_Chassis_GetCount: return Chassis count: " + str(*count));
        return 0;
    }
    WriteLogFile("PXISA_Chassis_GetCount: model mismatch");
    return -1;
}

std::int32_t getBusNumber(const char* vendor, const char* model, std::int32_t segment,
                          std::int32_t chassisNumber, std::int32_t* busNumber) {
    WriteLogFile("PXISA_Chassis_GetPCIRootBusNumber(" + common::argumentText(vendor) + ", " + common::argumentText(model) +
                 ", " + str(segment) + ", " + str(chassisNumber) + ")");
    if (vendor == nullptr || model == nullptr || busNumber == nullptr) {
        WriteLogFile("PXISA_Chassis_GetPCIRootBusNumber: null argument");
        return -1;
    }
    if (!isAcceptedVendor(vendor)) {
        WriteLogFile("PXISA_Chassis_GetPCIRootBusNumber: Vendor missmatch");
        return -1;
    }
    std::lock_guard<std::mutex> guard(listsLock);
    // Sorting by switch bus numbers the chassis of each model in bus order: with chassis of one
    // model on buses 0x20 and 0x05, chassis 1 is the one on 0x05.
    std::sort(
        foundChassisList.begin(), foundChassisList.end(),
        [](const ChassisEntry& a, const ChassisEntry& b) { return a.parentBus < b.parentBus; });
    std::vector<const ChassisEntry*> ofModel;
    for (const ChassisEntry& chassis : foundChassisList) {
        if (chassis.partNumber == model) ofModel.push_back(&chassis);
    }
    if (chassisNumber < 1 || static_cast<std::size_t>(chassisNumber) > ofModel.size()) {
        WriteLogFile("PXISA_Chassis_GetPCIRootBusNumber: chassisNumber " + str(chassisNumber) +
                     " out of range, chassis of this model: " +
                     str(static_cast<std::int64_t>(ofModel.size())));
        return -1;
    }
    if (segment < 0 || segment > 4) {
        WriteLogFile("PXISA_Chassis_GetPCIRootBusNumber: segment " + str(segment) +
                     " out of range 0 to 4");
        return -1;
    }
    const ChassisEntry& chassis = *ofModel[static_cast<std::size_t>(chassisNumber - 1)];
    // Segment 0 is the switch's upstream bus, and 1 to 4 pick the sorted bridge child buses. Each
    // is reported plus one: a switch on bus 2 with bridges to 9 and 6 gives 3, 7 and 10, and an
    // empty slot gives 1.
    const std::int32_t selected = segment == 0
                                      ? static_cast<std::int32_t>(chassis.parentBus)
                                      : chassis.segmentBuses[static_cast<std::size_t>(segment - 1)];
    // Wide arithmetic: a bus read from the tree may be any int.
    *busNumber = static_cast<std::int32_t>(static_cast<std::int64_t>(selected) + 1);
    WriteLogFile("PXISA_Chassis_GetPCIRootBusNumber: returning busNumber = " + str(*busNumber));
    return 0;
}

}  // namespace

std::string versionText() {
    return std::string("Driver version: 1.86  ($Id: ") + TALVERN_GIT_REVISION + " $)";
}

// A scan that could not run (no value from the mutex helper) counts as failure, the same as a scan
// that found nothing.
bool createmutex() { return common::scanUnderEepromMutex(scanPCIBusTree).value_or(false); }

}  // namespace talvern::chassis_switch

namespace talvern::common {

bool handleLibraryEvent(platform::LibraryEvent event, bool) {
    // Builds the function-local static model table during attach rather than at the first scan.
    if (event == platform::LibraryEvent::ProcessAttach) chassis_switch::chassisModelTable();
    return logDriverLibraryEvent(event);
}

const DriverCalls kDriverCalls{&chassis_switch::getCount, &chassis_switch::getBusNumber};

}  // namespace talvern::common
