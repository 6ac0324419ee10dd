// The bridge-based chassis drivers TALVERNCh8s and TALVERNCh: one source built
// twice. The build sets
//   TALVERN_CHASSIS_MODEL_CODE  the model's part number, from chassis_models.csv
//   TALVERN_TWO_BRIDGE_MODEL    1 when the model has exactly two bridges
//                               (TALVERNCh), 0 for the one-bridge 18-slot model
//                               (TALVERNCh8s, which rejects exactly two).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "library_frame.h"

#if !defined(TALVERN_CHASSIS_MODEL_CODE) || !defined(TALVERN_TWO_BRIDGE_MODEL)
#error "TALVERN_CHASSIS_MODEL_CODE and TALVERN_TWO_BRIDGE_MODEL are set by the build"
#endif

namespace talvern::chassis_bridge {

inline constexpr const char* chassisModelCode = TALVERN_CHASSIS_MODEL_CODE;
inline constexpr bool kTwoBridgeModel = TALVERN_TWO_BRIDGE_MODEL != 0;
inline constexpr const char* kVendorName = "TALVERN";

// What the most recent scan found; all zero before the first.
extern std::int32_t pciBridgeCount;
extern std::int32_t firstBridgeBus;   // bus behind the first bridge, 0 when none
extern std::int32_t secondBridgeBus;  // bus behind the second (or last) bridge, 0 when none

// Full path of the host program, "N/A" when it cannot be told (the frame's).
using common::processName;

// Keeps the bridge variables whole between threads of this process; the named
// mutex only keeps scans of different processes apart.
extern std::mutex stateLock;

// Counts the PCIe-to-PCI bridges of the active device tree. True when one was
// found. On false, `*failed` (when given) tells a real failure (no device set,
// an unreadable bus number) from a tree without the bridge.
bool scanPCIBusTree(bool* failed = nullptr);

// Runs one scan under "Global\ChassisEepromMutex"; `*failed` as for the scan,
// and also set when the mutex cannot be created or taken.
bool createmutex(bool* failed = nullptr);

}  // namespace talvern::chassis_bridge
