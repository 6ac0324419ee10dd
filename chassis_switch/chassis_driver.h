// The switch-based driver's frame: the scan under the chassis EEPROM mutex and
// the process state behind the exported calls (pxisa_chassis.h).
#pragma once

#include <mutex>
#include <string>

#include "library_frame.h"

namespace talvern::chassis_switch {

// Accepted vendor names of the exported calls.
inline constexpr const char* kVendorNames[] = {"TALVERN", "QUENTARIS"};

// "Driver version: 1.86  ($Id: <commit> $)", logged on every count request.
std::string versionText();

// Full path of the host program once logging is on; "N/A" otherwise (the frame's).
using common::processName;

// Guards foundChassisList and bridgeList between threads of this process; the
// named mutex only keeps scans of different processes apart. Each export holds
// it for its whole body.
extern std::mutex listsLock;

// Runs one scan under "Global\ChassisEepromMutex"; false when the mutex cannot
// be created or taken, or the scan found no chassis.
bool createmutex();

}  // namespace talvern::chassis_switch
