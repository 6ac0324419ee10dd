// The calling thread's last operating-system error number (GetLastError / errno).
#pragma once

#include <cstdint>

namespace talvern::platform {

// Value of the last failed OS call on this thread, for log lines in unsigned decimal.
std::uint32_t lastErrorCode();

}  // namespace talvern::platform
