// Internal routines of the trigger manager, shared by its source files and its
// tests. Every routine that touches the state runs with "Global\TRM_Mutex" held
// (see CallFrame), so none of them locks anything itself.
#pragma once

#include <cstdint>
#include <functional>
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

// Thrown by CallFrame when the call must not go on: the global mutex could not
// be taken, or the state file is refused. Every export's guard turns it (as any
// exception) into TRM_ERROR_FAILED; the reason is already in the log.
struct CallRefused {};

// Holds "Global\TRM_Mutex" and a current record for the length of one exported
// call: waits for the mutex (logging "<name>: failed to lock global mutex: <n>"
// when the last holder died, and carrying on), then runs readCache. Without the
// mutex or with a refused state file nothing is changed: it logs why (naming the
// lock or state file) and throws CallRefused. Releases the mutex when it goes away.
class CallFrame {
public:
    explicit CallFrame(const char* name);
    ~CallFrame();
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
};

// ---- cache file (cache.cpp) -----------------------------------------------------

// Makes the record current: the cache file's image, or a rebuilt state that is
// also written to the file. False (logged with the path and why) when the file
// at the path is not one to trust or cannot be written.
bool readCache();
// Writes the whole record to the cache file in place; false when it could not.
bool writeCache();
// Reads the bridge count and the bridge register shadows over SMBus.
void cacheTrigegrState();

// ---- system description (system_description.cpp) -------------------------------

// pxisys.ini and pxiesys.ini are a few kilobytes; only this much of either is read.
inline constexpr std::size_t kMaxFileSize = 16u << 20;

// Re-initialises the whole record (magic set, everything else zero) and fills
// the trigger bus and bridge topology from pxisys.ini. Never fails: a missing
// file leaves the record zero apart from the magic.
void parseSystemFile();

// The pure half of parseSystemFile: text in, topology and log messages out, no
// file and no global state, so every rule can be tested from a table.

// The decimal integer at the start of `text` the way std::stoi reads it (white
// space skipped, optional sign, digits up to the first non-digit), without
// exceptions. `*used` receives the characters consumed. Empty when there are no
// digits or the value is outside the signed 32-bit range.
std::optional<std::int32_t> readDecimal(std::string_view text, std::size_t* used = nullptr);

// The number that follows the first occurrence of `keyword` in `line` ("1]" gives 1).
// Empty when `keyword` is absent or no number can be read after it.
std::optional<std::int32_t> numberAfter(std::string_view line, std::string_view keyword);

// The integers of a list value, in order, duplicates included, not range-tested.
// The text scanned is the one between the first and the last double quote (all
// after a lone quote), else the one after the first '=', else the whole line.
// Blanks and commas separate. A token that is not a decimal integer (a letter,
// ';', a tab, a number outside 32 bits) adds nothing and is skipped to the next
// separator; `*unreadable` (when given) counts such tokens.
std::vector<std::int32_t> parseIntegerList(std::string line, int* unreadable = nullptr);

// The number after the first '=' of `line` (an opening double quote before it is
// skipped, so "1" reads as 1); -1 when there is no '='. Empty when there is a
// '=' but no readable number after it.
std::optional<std::int32_t> parseKeyValue(std::string_view line);

// The set bits of `mask`, ascending, joined by "," ("0,1,3" for 0x0B, "" for 0).
std::string formatLineList(std::uint32_t mask);

// What pxisys.ini says about the trigger buses and bridges.
struct SystemTopology {
    bool busValid[kBusCount] = {};
    TriggerBridgeEntry bridges[kBridgeRecordCount] = {};
};

// Applies the line rules of the system description one line at a time (finish()
// after the last line resolves the bridges' line maps). Every message goes to
// `log` as a whole log line, starting with "parseSystemFile".
class SystemDescriptionParser {
public:
    using LogSink = std::function<void(const std::string&)>;
    explicit SystemDescriptionParser(LogSink log);

    // One line without its line end.
    void parseLine(std::string_view line);
    // Copies the line mapping specs named by the bridges into their line maps.
    void finish();
    const SystemTopology& topology() const { return topology_; }

    static constexpr int kLineMappingSpecCount = 16;

private:
    void log(const std::string& text) const;

    LogSink log_;
    SystemTopology topology_;
    std::uint32_t lineMappingTable_[kLineMappingSpecCount][kLinesPerBus] = {};
    std::int32_t bridgeSpecNumbers_[kBridgeRecordCount] = {};
    std::int32_t currentSpec_ = -1;
    std::int32_t currentBridge_ = -1;
};

// Splits a file's text into lines at each LF, dropping a CR at the end of a line
// (CRLF files read the same as LF files); a last line without LF counts.
std::vector<std::string_view> splitLines(std::string_view text);

// The whole parse of a file's text.
SystemTopology parseSystemDescription(std::string_view text, const SystemDescriptionParser::LogSink& log);

// ---- line reservations (reservations.cpp) ------------------------------------

// True when (bus, line) names a line of a bus that the system description lists.
// Unsigned, so negative numbers fail the range test.
bool checkBusAndLine(std::uint32_t bus, std::uint32_t line);
// Reserves (`reserve` non-zero) or releases (0) one line for the client of
// `session`, which the caller has validated. A status code.
std::int32_t reserveLine(std::uint32_t session, std::int32_t bus, std::int32_t line, std::int32_t reserve);

// Capacity of GetLineInformation's owner label buffer, NUL included.
inline constexpr int kOwnerLabelSize = 256;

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
