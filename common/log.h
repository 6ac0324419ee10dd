// The diagnostic log: one time-stamped line per call, appended to this
// deliverable's log file, which is opened and closed for every line.
#pragma once

#include <string>
#include <string_view>

namespace talvern::common {

// Lines are written only while this is true (the bridge-based drivers keep it
// true; the others decide it at process attach with decideLogging()).
extern bool loggingEnabled;

// Sets loggingEnabled from this deliverable's rule: always on without a log
// switch, else on when the log directory exists now.
void decideLogging();

// `text` with CR, LF, the other control characters and 0x7F written as "\r",
// "\n" and "\xHH", so that nothing a caller passes can start a log line of its
// own; every other byte is kept. Tabs stay as they are when `keepTabs` (the
// library's own messages use them).
std::string escapeLogText(std::string_view text, bool keepTabs = false);

// Appends "<dd-mm-YYYY HH-MM-SS> - <message>\n" to the log file; the message is
// escaped with escapeLogText (tabs kept), so one call writes exactly one line. `lockMutex`
// (trigger manager only) is true when the caller does not hold the global mutex
// (common::globalMutex, library_frame.h);
// the logger then takes it around the append. A line that cannot be written is
// dropped silently.
void WriteLogFile(std::string message, bool lockMutex = false);

// Trigger manager: a line written from the loader's notifications, where
// waiting for the global mutex could deadlock (a holder may be waiting for the
// loader). Written at once when the mutex is free; when it is held, the line is
// kept in this process and written, before its own line, by the next line
// logged here with the mutex held. Elsewhere the same as WriteLogFile(message).
void WriteLogFileWithoutWaiting(std::string message);

// The timestamp part of a line for the current local time.
std::string logTimestamp();

}  // namespace talvern::common
