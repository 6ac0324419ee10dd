/*
 * Asks Windows for the running program's module file name (null module handle) and narrows it into
 * a std::string, reporting GetLastError when the call fails.
 */
#include "host_process.h"

#include <windows.h>

namespace talvern::platform {

Result<std::string> hostExecutablePath() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (n == 0) return Result<std::string>::failure(GetLastError(), "GetModuleFileNameW");
    std::string narrowed;
    for (DWORD i = 0; i < n && buffer[i] != 0; ++i) {
        narrowed += static_cast<char>(buffer[i] & 0xFF);
    }
    return narrowed;
}

}  // namespace talvern::platform
