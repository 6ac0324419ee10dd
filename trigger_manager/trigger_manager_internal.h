// Internal routines of the trigger manager, shared by its source files and its
// tests. Every routine that touches the state runs with "Global\TRM_Mutex" held
// (see CallFrame), so none of them locks anything itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The value of a pxiesys.ini line: the text between its first and last double
// quote; everything after a single one; the whole line without any.
std::string quotedValue(std::string_view line);

// What the slot-1 search of pxiesys.ini found, and the log messages it gives
// (each to follow "parseSystemFileE()").
struct ExpressDescription {
    enum class Outcome { Found, NoSlot1, NoAddressInfo, TooLong };
    Outcome outcome = Outcome::NoSlot1;
    std::optional<std::string> vendor;       // at most 23 characters
    std::optional<std::string> model;        // at most 23 characters
    std::optional<std::string> addressInfo;  // at most 259 characters; set only when Found
    std::vector<std::string> log;
};
// Finds the first line naming "Slot1]" of a "Chassis", then runs to the end of
// the text: "Vendor", "Model" (not "Instance") and "AddressInfo" lines, tested in
// that order on each line, the first "AddressInfo" ending the search. A value
// longer than its field ends it as TooLong.
ExpressDescription parseExpressSystemDescription(std::string_view text);

// Reads pxiesys.ini into the record's vendor, model and address information
// (those met before a failure stay stored); true when the address information
// was found.
bool parseSystemFileE();
// Looks the system module library's path up in the registry under the record's
// vendor and model; true when it was read into systemModuleLibrary.
bool setDllPath();

// One register byte through the system module; 0 on success, -1 on any failure.
int SMBusWrite(std::int8_t* data, std::int32_t command);
int SMBusRead(std::int8_t* data, std::int32_t command);

// ---- trigger bridge programming (bridge_programming.cpp) ----------------------

// Switches line `destLine` of the bridge between `sourceBus` and `destBus`
// (neighbouring segments k and k+1 select bridge k) on or off: the shadow bytes
// in the record first, then the registers. setRoute writes the direction, then
// the enable register, and stops when the direction write fails; clearRoute
// clears both bits and writes the enable, then the direction register, and
// stops when the enable write fails. 0 on success and when the buses select no
// bridge; -1 when the chassis reports no bridges or the write that matters
// fails. The arguments are validated by the caller.
std::int32_t setRoute(std::int32_t sourceBus, std::int32_t destBus, std::int32_t destLine);
std::int32_t clearRoute(std::int32_t sourceBus, std::int32_t destBus, std::int32_t destLine);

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
