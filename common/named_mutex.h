// Creation of this deliverable's machine-wide named mutex ("Global\TRM_Mutex"
// in the trigger manager, "Global\ChassisEepromMutex" in the chassis drivers).
#pragma once

#include <memory>

#include "named_lock.h"

namespace talvern::common {

// Creates or opens the mutex with the descriptor that lets every process of
// every user open it. Logs a failure under the creator's name (createGlobalMutex
// or createmutex) and returns null. Log lines are written with lockMutex false.
std::unique_ptr<platform::NamedLock> createNamedMutex();

}  // namespace talvern::common
