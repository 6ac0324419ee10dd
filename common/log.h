// The diagnostic log: one time-stamped line per call, appended to this
// deliverable's log file, which is opened and closed for every line.
#pragma once

#include <string>

namespace talvern::platform {
class NamedLock;
}

namespace talvern::common {

// Lines are written only while this is true (the bridge-based drivers keep it
// true; the others decide it at process attach with decideLogging()).
extern bool loggingEnabled;

// Trigger manager only: the handle of "Global\TRM_Mutex", null until created.
// The logger takes it around a line when asked to; it is closed only when the
// library is unloaded at run time.
extern platform::NamedLock* globalMutex;

// Sets loggingEnabled from this deliverable's rule: always on without a log
// switch, else on when the log directory exists now.
void decideLogging();

// Appends "<dd-mm-YYYY HH-MM-SS> - <message>\n" to the log file. `lockMutex`
// (trigger manager only) is true when the caller does not hold the global mutex;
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
