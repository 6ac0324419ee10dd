// Internal routines of the trigger manager, shared by its source files and its
// tests. Every routine that touches the state runs with "Global\TRM_Mutex" held
// (see CallFrame), so none of them locks anything itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "TALVERNTriggerManager.h"
#include "library_frame.h"
#include "log.h"
#include "trigger_manager_state.h"

namespace talvern::trm {

// ---- the process-wide record ------------------------------------------------

// The one in-process copy of the state; every call makes it the cache file's
// image first (readCache). state() hands it out for changing: the next call
// then puts it back from the file's image unless it was written. Code that only
// reads it uses readState(), which costs the next call nothing.
TriggerManagerState& state();
const TriggerManagerState& readState();

// ---- library frame (frame.cpp) ------------------------------------------------

// "1.0($Id: <commit> $)".
const char* versionText();
// Path of the host program, "N/A" until process attach finds it.
std::string processName();

// Thrown by CallFrame when the call must not go on: the global mutex could not
// be taken, or the state file is refused. Every export's guard turns it (as any
// exception) into TRM_ERROR_FAILED; the reason is already in the log.
struct CallRefused {};

// Holds "Global\TRM_Mutex" and a current record for the length of one exported
// call: waits for the mutex (logging "<name>: failed to lock global mutex: <n>"
// when the last holder died, and carrying on), then runs readCache. Without the
// mutex or with a refused state file nothing is changed: it logs why (naming the
// lock or state file) and throws CallRefused. Releases the mutex when it goes away.
class EntryLines;
// What a call does with the state. Change: the frame above. Look: the mutex
// only; no readCache (so no rebuild and no file created), and a dead holder's
// mark is left for the next call that works on the state, which reads the
// bridges back.
enum class FrameAccess { Change, Look };
class CallFrame {
public:
    // `entry`: the call's opening lines, written once the mutex is held (see
    // EntryLines).
    explicit CallFrame(const char* name, EntryLines* entry = nullptr, FrameAccess access = FrameAccess::Change);
    ~CallFrame();
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    // True when this frame's wait found that the last holder died.
    bool previousHolderDied() const { return previousHolderDied_; }

private:
    bool previousHolderDied_ = false;
};

// ---- cache file (cache.cpp) -----------------------------------------------------

// Makes the record current: the cache file's image, or a rebuilt state that is
// also written to the file. False (logged with the path and why) when the file
// at the path is not one to trust or cannot be written.
bool readCache();
// Writes the whole record to the cache file in place; false when it could not.
bool writeCache();
// The cache file's image as it is, for a caller that only looks: nothing is
// rebuilt, created or logged. Corrupted: too short or not well formed (`*why`
// says which); Refused: a file not to trust (`*why` as readCache logs it, "it
// ..."). `*path` receives the file's path.
enum class CacheImage { Valid, Missing, Corrupted, Refused };
CacheImage readCacheImage(TriggerManagerState* into, std::string* path, std::string* why);
// Closes the state file kept open between calls (the library is being unloaded).
void closeStateFile();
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
// (neighbouring segments k and k+1 select bridge k) on or off. 0 on success and
// when the buses select no bridge; -1 when the chassis reports no bridges, the
// state could not be written, a write fails or a register read back does not
// hold what was written (logged with the register, the byte written and the
// byte read). On -1 both registers of the bridge are written back to their
// bytes from before and read again into the shadows, so the shadows hold what
// the registers hold; the caller then makes the records follow the registers
// (reconcileRoutes). The arguments are validated by the caller. Before each
// register write the global mutex must still keep others out, else the call
// stops (CallRefused) with nothing more written.
//
// A process may die at any moment; the caller that takes over reconciles:
// - setRoute: the caller records the route on the destination line first;
//   setRoute writes the state (writeCache) before it touches a register, then
//   writes the direction and then the enable register.
// - clearRoute: clears the enable bit, then the direction bit; only after it
//   succeeded does the caller take the route out of the record.
std::int32_t setRoute(std::int32_t sourceBus, std::int32_t destBus, std::int32_t destLine);
std::int32_t clearRoute(std::int32_t sourceBus, std::int32_t destBus, std::int32_t destLine);

// What the shadows say a bridge drives. The neighbouring buses whose bridge
// drives line `destLine` of `destBus` (none, one, or both when the registers
// were set behind the record's back).
// A few bus numbers without the heap: the neighbours of one bus and one more.
struct BusList {
    std::int32_t buses[3] = {};
    int count = 0;
    void push_back(std::int32_t bus) { buses[count++] = bus; }
    bool empty() const { return count == 0; }
    std::size_t size() const { return static_cast<std::size_t>(count); }
    std::int32_t operator[](std::size_t i) const { return buses[i]; }
    const std::int32_t* begin() const { return buses; }
    const std::int32_t* end() const { return buses + count; }
};
BusList drivingSources(std::int32_t destBus, std::int32_t destLine);
// True when the bridge between the two buses has line `destLine` enabled, in
// either direction.
bool bridgeLineInUse(std::int32_t sourceBus, std::int32_t destBus, std::int32_t destLine);
// After a rebuild: marks every line the shadows show driven as routed (not
// reserved), from the bridge's other bus. The registers do not say which line
// of the source bus feeds the bridge, so the source line is recorded as the
// destination line's number. The mark makes the route show in line information
// and lets whoever reserves the line clear it.
void markDrivenLines();

// True when the shadows and the records agree: every recorded route over a
// bridge is driven by it in the shadows (routes between buses that no bridge
// register serves aside), and every line the shadows show driven is recorded
// as routed. Anything else (a shadow bit no route explains, a route whose bit
// is clear or turned) means the shadows or the records are not to be trusted.
bool shadowsMatchRecords();
// Reads every bridge back into the shadows and makes the records follow the
// registers, one log line per change: a recorded route that its bridge does
// not drive is dropped (the line stays reserved), a driven line without a
// route is marked routed as after a rebuild. Bridges that cannot be read are
// left as recorded. The caller writes the state.
void reconcileRoutes();

// ---- sessions (sessions.cpp) ------------------------------------------------

// TRM_SUCCESS, TRM_ERROR_INVALID_PARAMETER (above 1023) or TRM_ERROR_SESSION_CLOSED.
std::int32_t checkSession(std::uint32_t session);
// Index of the client slot holding `label`, adding it when new; -1 when full.
int addClient(const char* label);
// Index of the first free session slot; -1 when all are open.
int addSession();

// ---- exports -------------------------------------------------------------------

// The frame's export guard (library_frame.h) with this library's failure status.
template <typename Body>
std::int32_t guardedExport(Body&& body) noexcept {
    return common::guardedExport(TRM_ERROR_FAILED, std::forward<Body>(body));
}

// ---- logging --------------------------------------------------------------------

// A caller's text for a log line, escaped only when the line is written.
struct EscapedText {
    std::string_view text;
};

namespace log_detail {

template <class T>
void append(std::string& line, const T& part) {
    if constexpr (std::is_same_v<T, EscapedText>) {
        line += common::escapeLogText(part.text);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        line += std::string_view(part);
    } else {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>);
        line += std::to_string(+part);  // int8_t and the like as numbers
    }
}

}  // namespace log_detail

// A log line written while the caller holds the global mutex: the parts (texts,
// numbers, EscapedText) joined. With logging off it returns before any text is
// built, so nothing is allocated.
template <class... Parts>
void logLocked(const Parts&... parts) {
    if (!common::loggingEnabled) return;
    std::string line;
    (log_detail::append(line, parts), ...);
    common::WriteLogFile(std::move(line), false);
}
// The same for a line written without holding it (the logger takes it).
template <class... Parts>
void logUnlocked(const Parts&... parts) {
    if (!common::loggingEnabled) return;
    std::string line;
    (log_detail::append(line, parts), ...);
    common::WriteLogFile(std::move(line), true);
}

// The lines that open an exported call. They are kept until the call's
// CallFrame holds the global mutex and written then, so the logger need not take
// the mutex for them; a call that ends before its frame writes them, taking the
// mutex, before its next line. With logging off nothing is kept or built.
class EntryLines {
public:
    EntryLines() = default;
    template <class... Parts>
    explicit EntryLines(const Parts&... parts) {
        add(parts...);
    }
    EntryLines(const EntryLines&) = delete;
    EntryLines& operator=(const EntryLines&) = delete;
    ~EntryLines() {
        try {
            write(true);
        } catch (...) {  // a line that cannot be built is dropped, as one that cannot be written
        }
    }

    template <class... Parts>
    void add(const Parts&... parts) {
        if (!common::loggingEnabled) return;
        std::string line;
        (log_detail::append(line, parts), ...);
        lines_.push_back(std::move(line));
    }
    // A line of the call before its frame: the kept lines go first.
    template <class... Parts>
    void logUnlocked(const Parts&... parts) {
        write(true);
        trm::logUnlocked(parts...);
    }
    bool empty() const { return lines_.empty(); }
    // Writes the kept lines; `lockMutex` as in common::WriteLogFile.
    void write(bool lockMutex) {
        for (std::string& line : lines_) common::WriteLogFile(std::move(line), lockMutex);
        lines_.clear();
    }

private:
    std::vector<std::string> lines_;
};

}  // namespace talvern::trm
