/*
 * The pieces every chassis driver shares. It runs a bus scan while holding the named EEPROM mutex,
 * logs the loader's notifications, and renders caller strings for log lines. The two C exports
 * forward their arguments to this driver's kDriverCalls table through guardedExport, so an
 * exception from either call becomes -1.
 */
#include "driver_frame.h"

#include <algorithm>
#include <cstring>

#include <talvern/chassis_driver.h>

#include "last_error.h"
#include "library_frame.h"
#include "log.h"
#include "named_mutex.h"

namespace talvern::common {

platform::Result<bool> scanUnderEepromMutex(const std::function<bool()>& scan) {
    // The unique_ptr closes the mutex handle on every return path.
    const std::unique_ptr<platform::NamedLock> mutex = createNamedMutex();
    // The creator has logged why, with the error number.
    if (!mutex) return platform::Result<bool>::failure(0, "the EEPROM mutex could not be created");
    if (mutex->wait() == platform::LockWait::Failed) {
        // Scanning unguarded could race another process's EEPROM access.
        const std::uint32_t error = platform::lastErrorCode();
        WriteLogFile("createmutex: failed to wait for EEPROM mutex (error " + std::to_string(error) + "): " +
                     mutex->where() + " " + mutex->failure());
        mutex->release();
        return platform::Result<bool>::failure(error, "wait for the EEPROM mutex");
    }
    const bool found = scan();
    mutex->release();
    return found;
}

bool logDriverLibraryEvent(platform::LibraryEvent event) {
    using platform::LibraryEvent;
    switch (event) {
        case LibraryEvent::ProcessAttach:
            WriteLogFile("DllMain(DLL_PROCESS_ATTACH) from " + processName.str());
            break;
        case LibraryEvent::ThreadAttach:
            WriteLogFile("DllMain(DLL_THREAD_ATTACH) from " + processName.str());
            break;
        case LibraryEvent::ThreadDetach:
            WriteLogFile("DllMain(DLL_THREAD_DETACH) from " + processName.str());
            break;
        case LibraryEvent::ProcessDetach:
            WriteLogFile("DllMain(DLL_PROCESS_DETACH) from " + processName.str());
            break;
    }
    return true;
}

std::string argumentText(const char* text) {
    if (text == nullptr) return "(null)";
    // Measured with a bound: a caller's text need not end where the memory does.
    constexpr std::size_t kLongest = 256;
    // Reading at most 257 bytes tells a longer text apart from one of exactly 256. For example, a
    // 300-byte text gives n = 257, so its first 256 bytes are kept and "..." is added.
    const std::size_t n = ::strnlen(text, kLongest + 1);
    return escapeLogText(std::string_view(text, std::min(n, kLongest))) + (n > kLongest ? "..." : "");
}

}  // namespace talvern::common

extern "C" TALVERN_CHASSIS_API int32_t TALVERN_CALL PXISA_Chassis_GetCount(const char* vendor, const char* model,
                                                                           int32_t* count) {
    // The table's getCount does the work, and any exception thrown from it is returned as -1.
    return talvern::common::guardedExport(-1, [&] { return talvern::common::kDriverCalls.getCount(vendor, model, count); });
}

extern "C" TALVERN_CHASSIS_API int32_t TALVERN_CALL PXISA_Chassis_GetPCIRootBusNumber(const char* vendor,
                                                                                      const char* model,
                                                                                      int32_t segment,
                                                                                      int32_t chassisNumber,
                                                                                      int32_t* busNumber) {
    return talvern::common::guardedExport(-1, [&] {
        return talvern::common::kDriverCalls.getBusNumber(vendor, model, segment, chassisNumber, busNumber);
    });
}
