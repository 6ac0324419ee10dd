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

std::string escapeLogText(std::string_view text, bool keepTabs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if ((byte < 0x20 && !(keepTabs && c == '\t')) || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

void WriteLogFile(std::string message, bool lockMutex) {
    if (!loggingEnabled) return;
    platform::NamedLock* lock = (kSettings.loggerTakesMutex && lockMutex) ? globalMutex : nullptr;
    if (lock != nullptr && lock->wait() != platform::LockWait::Acquired) {
        WriteLogFile("WriteLogFile: failed to lock global mutex: " + std::to_string(platform::lastErrorCode()),
                     false);
    }
    // What "%s - %s\n" writes to a file opened with "a" (text mode): the message
    // ends at its first NUL, and each line feed is the platform's text line end.
    // One write per line, so appends from several processes never interleave.
    std::string line = logTimestamp();
    line += " - ";
    line += escapeLogText(message.c_str(), true);
    line += '\n';
    line = platform::textModeBytes(line);
    platform::File file = platform::File::open(platform::fixedPath(kSettings.logFile), platform::File::Mode::Append);
    if (file.isOpen()) file.write(line.data(), line.size());
    file.close();
    if (lock != nullptr) lock->release();
}

}  // namespace talvern::common
