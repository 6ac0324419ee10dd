#include "driver_frame.h"

#include <algorithm>
#include <cstring>

#include "host_process.h"
#include "last_error.h"
#include "log.h"
#include "named_mutex.h"

namespace talvern::common {

bool scanUnderEepromMutex(const std::function<bool()>& scan, bool* mutexFailed) {
    if (mutexFailed != nullptr) *mutexFailed = false;
    const std::unique_ptr<platform::NamedLock> mutex = createNamedMutex();
    if (!mutex) {
        if (mutexFailed != nullptr) *mutexFailed = true;
        return false;
    }
    if (mutex->wait() == platform::LockWait::Failed) {
        // Scanning unguarded could race another process's EEPROM access.
        const std::uint32_t error = platform::lastErrorCode();
        WriteLogFile("createmutex: failed to wait for EEPROM mutex (error " + std::to_string(error) + "): " +
                     mutex->where() + " " + mutex->failure());
        mutex->release();
        if (mutexFailed != nullptr) *mutexFailed = true;
        return false;
    }
    const bool found = scan();
    mutex->release();
    return found;
}

bool logDriverLibraryEvent(platform::LibraryEvent event, std::string& processName) {
    using platform::LibraryEvent;
    try {
        switch (event) {
            case LibraryEvent::ProcessAttach:
                decideLogging();
                if (loggingEnabled) processName = platform::hostExecutablePath().value_or("N/A");
                WriteLogFile("DllMain(DLL_PROCESS_ATTACH) from " + processName);
                break;
            case LibraryEvent::ThreadAttach:
                WriteLogFile("DllMain(DLL_THREAD_ATTACH) from " + processName);
                break;
            case LibraryEvent::ThreadDetach:
                WriteLogFile("DllMain(DLL_THREAD_DETACH) from " + processName);
                break;
            case LibraryEvent::ProcessDetach:
                WriteLogFile("DllMain(DLL_PROCESS_DETACH) from " + processName);
                break;
        }
    } catch (...) {
        // The loader gets success whatever the log could do.
    }
    return true;
}

std::string argumentText(const char* text) {
    if (text == nullptr) return "(null)";
    // Measured with a bound: a caller's text need not end where the memory does.
    constexpr std::size_t kLongest = 256;
    const std::size_t n = ::strnlen(text, kLongest + 1);
    return escapeLogText(std::string_view(text, std::min(n, kLongest))) + (n > kLongest ? "..." : "");
}

}  // namespace talvern::common
