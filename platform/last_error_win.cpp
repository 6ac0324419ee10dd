/*
 * Reads the calling thread's GetLastError value on Windows as a 32-bit code.
 */
#include "last_error.h"

#include <windows.h>

namespace talvern::platform {

std::uint32_t lastErrorCode() { return static_cast<std::uint32_t>(GetLastError()); }

}  // namespace talvern::platform
