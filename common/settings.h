// What the diagnostic log and the named-mutex creator do differently in each
// deliverable. The build picks the row with TALVERN_DELIVERABLE (see
// talvern_add_common() in cmake/talvern.cmake).
#pragma once

#include "paths.h"

namespace talvern::common {

struct DeliverableSettings {
    platform::FixedPath logFile;
    // Directory whose presence at load turns logging on; logging is always on
    // when `hasLogSwitch` is false.
    bool hasLogSwitch;
    platform::FixedPath logSwitchDir;
    // The logger takes the deliverable's global mutex when the caller asks.
    bool loggerTakesMutex;
    const char* mutexName;
    const char* creatorName;
    // The creator writes "<creatorName>()" before creating.
    bool creatorLogsEntry;
    const char* createFailedText;
};

inline constexpr DeliverableSettings kTriggerManagerSettings{
    platform::FixedPath::TriggerManagerLog, true,  platform::FixedPath::TalvernLogDir, true,
    "Global\\TRM_Mutex", "createGlobalMutex", false, ": failed to create/open mutex (error "};

inline constexpr DeliverableSettings kSwitchDriverSettings{
    platform::FixedPath::SwitchDriverLog, true,  platform::FixedPath::TalvernLogDir, false,
    "Global\\ChassisEepromMutex", "createmutex", true, ": failed to create/open EEPROM mutex (error "};

inline constexpr DeliverableSettings kBridgeDriverSettings{
    platform::FixedPath::BridgeDriverLog, false, platform::FixedPath::BridgeDriverLogDir, false,
    "Global\\ChassisEepromMutex", "createmutex", false, ": failed to create/open EEPROM mutex (error "};

#if !defined(TALVERN_DELIVERABLE)
#error "TALVERN_DELIVERABLE must be set by the build"
#elif TALVERN_DELIVERABLE == TALVERN_TRIGGER_MANAGER
inline constexpr const DeliverableSettings& kSettings = kTriggerManagerSettings;
#elif TALVERN_DELIVERABLE == TALVERN_SWITCH_DRIVER
inline constexpr const DeliverableSettings& kSettings = kSwitchDriverSettings;
#elif TALVERN_DELIVERABLE == TALVERN_BRIDGE_DRIVER
inline constexpr const DeliverableSettings& kSettings = kBridgeDriverSettings;
#else
#error "unknown TALVERN_DELIVERABLE"
#endif

}  // namespace talvern::common
