#include "log.h"

#include <cstdio>
#include <ctime>

#include "files.h"
#include "last_error.h"
#include "named_lock.h"
#include "settings.h"

namespace talvern::common {

bool loggingEnabled = !kSettings.hasLogSwitch;
platform::NamedLock* globalMutex = nullptr;

void decideLogging() {
    loggingEnabled = !kSettings.hasLogSwitch || platform::isDirectory(platform::fixedPath(kSettings.logSwitchDir));
}

std::string logTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buffer[160];
    const std::size_t n = std::strftime(buffer, sizeof(buffer), "%d-%m-%Y %H-%M-%S", &local);
    return std::string(buffer, n);
}

void WriteLogFile(std::string message, bool lockMutex) {
    if (!loggingEnabled) return;
    platform::NamedLock* lock = (kSettings.loggerTakesMutex && lockMutex) ? globalMutex : nullptr;
    if (lock != nullptr) {
        const platform::LockWait outcome = lock->wait();
        if (outcome != platform::LockWait::Acquired) {
            WriteLogFile("WriteLogFile: failed to lock global mutex: " +
                             std::to_string(platform::lockWaitCode(outcome)),
                         false);
        }
    }
    // What "%s - %s\n" writes to a file opened with "a" (text mode): the message
    // ends at its first NUL, and each line feed is the platform's text line end.
    // One write per line, so appends from several processes never interleave.
    std::string line = logTimestamp();
    line += " - ";
    line += message.c_str();
    line += '\n';
    line = platform::textModeBytes(line);
    platform::File file = platform::File::open(platform::fixedPath(kSettings.logFile), platform::File::Mode::Append);
    if (file.isOpen()) file.write(line.data(), line.size());
    file.close();
    if (lock != nullptr) lock->release();
}

}  // namespace talvern::common
