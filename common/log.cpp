#include "log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>

#include "files.h"
#include "last_error.h"
#include "library_frame.h"
#include "named_lock.h"
#include "settings.h"

namespace talvern::common {

bool loggingEnabled = !kSettings.hasLogSwitch;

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

namespace {

enum class Take { No, Wait, Try };

// "<timestamp> - <message>\n" as "%s - %s\n" writes it to a file opened with
// "a" (text mode): the message ends at its first NUL, and each line feed is the
// platform's text line end.
std::string formatLine(const std::string& message) {
    std::string line = logTimestamp();
    line += " - ";
    line += escapeLogText(message.c_str(), true);
    line += '\n';
    return platform::textModeBytes(line);
}

// One write per line, so appends from several processes never interleave.
void appendLine(const std::string& line) {
    platform::File file = platform::File::open(platform::fixedPath(kSettings.logFile), platform::File::Mode::Append);
    if (file.isOpen()) file.write(line.data(), line.size());
    file.close();
}

// Lines that could not wait for the global mutex, in the order they came.
// Both live in static storage and are never destroyed (the process-end line may
// still come after static destructors), and neither is a heap object of its
// own: a library unloaded at run time leaves nothing behind. The vector owns
// heap memory only while lines wait; every line written under the mutex empties
// it. Its lock is held only to move lines in or out, never across a wait or a
// file operation.
std::mutex& pendingLock() {
    static std::mutex lock;  // constant-initialised and trivially destroyed
    return lock;
}
std::vector<std::string>& pendingLines() {
    alignas(std::vector<std::string>) static unsigned char storage[sizeof(std::vector<std::string>)];
    static auto* lines = new (storage) std::vector<std::string>();
    return *lines;
}

void writePendingLines() {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(pendingLock());
        lines.swap(pendingLines());
    }
    for (const std::string& line : lines) appendLine(line);
}

void writeLine(const std::string& message, Take take) {
    if (!loggingEnabled) return;
    platform::NamedLock* lock = (kSettings.loggerTakesMutex && take != Take::No) ? globalMutex : nullptr;
    const std::string line = formatLine(message);
    if (lock != nullptr) {
        const platform::LockWait outcome = take == Take::Try ? lock->tryWait() : lock->wait();
        if (outcome == platform::LockWait::Busy) {
            // Written first by the next line of this process that holds the mutex.
            std::lock_guard<std::mutex> guard(pendingLock());
            pendingLines().push_back(line);
            return;
        }
        if (outcome != platform::LockWait::Acquired) {
            writeLine("WriteLogFile: failed to lock global mutex: " + std::to_string(platform::lockWaitCode(outcome)),
                      Take::No);
        }
    }
    writePendingLines();
    appendLine(line);
    if (lock != nullptr) lock->release();
}

}  // namespace

void WriteLogFile(std::string message, bool lockMutex) { writeLine(message, lockMutex ? Take::Wait : Take::No); }

void WriteLogFileWithoutWaiting(std::string message) { writeLine(message, Take::Try); }

}  // namespace talvern::common
