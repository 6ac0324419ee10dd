// Internal routines of the trigger manager, shared by its source files and its
// tests. Every routine that touches the state runs with "Global\TRM_Mutex" held
// (see CallFrame), so none of them locks anything itself.
#pragma once

#include <cstdint>
#include <string>

#include "TALVERNTriggerManager.h"
#include "trigger_manager_state.h"

namespace talvern::trm {

// ---- the process-wide record ------------------------------------------------

// The one in-process copy of the state; every call replaces it with the cache
// file's image first.
TriggerManagerState& state();

// ---- library frame (frame.cpp) ------------------------------------------------

// "1.0($Id: <commit> $)".
std::string versionText();
// Path of the host program, "N/A" until process attach finds it.
const std::string& processName();

// Holds "Global\TRM_Mutex" and a current record for the length of one exported
// call: waits for the mutex (logging "<name>: failed to lock global mutex: <n>"
// when the wait is not a normal acquisition, and carrying on), then runs
// readCache. Releases the mutex when it goes away.
class CallFrame {
public:
    explicit CallFrame(const char* name);
    ~CallFrame();
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
};

// ---- cache file (cache.cpp) -----------------------------------------------------

// Makes the record current: the cache file's image, or a rebuilt state that is
// also written to the file.
void readCache();
// Writes the whole record to the cache file in place.
void writeCache();
// Reads the bridge count and the bridge register shadows over SMBus.
void cacheTrigegrState();

// ---- system description (system_description.cpp) -------------------------------

// Re-initialises the whole record (magic set, everything else zero) and fills
// the trigger bus and bridge topology from pxisys.ini.
void parseSystemFile();

// ---- system module (system_module.cpp) ---------------------------------------

// One register byte through the system module; 0 on success, -1 on any failure.
int SMBusWrite(std::int8_t* data, std::int32_t command);
int SMBusRead(std::int8_t* data, std::int32_t command);

// ---- sessions (sessions.cpp) ------------------------------------------------

// TRM_SUCCESS, TRM_ERROR_INVALID_PARAMETER (above 1023) or TRM_ERROR_SESSION_CLOSED.
std::int32_t checkSession(std::uint32_t session);
// Index of the client slot holding `label`, adding it when new; -1 when full.
int addClient(const char* label);
// Index of the first free session slot; -1 when all are open.
int addSession();

// ---- logging --------------------------------------------------------------------

// A log line written while the caller holds the global mutex.
void logLocked(const std::string& message);
// A log line written without holding it (the logger takes it).
void logUnlocked(const std::string& message);

}  // namespace talvern::trm
