/*
 * Reads errno as the calling thread's last error on POSIX systems.
 */
#include "last_error.h"

#include <cerrno>

namespace talvern::platform {

std::uint32_t lastErrorCode() { return static_cast<std::uint32_t>(errno); }

}  // namespace talvern::platform
