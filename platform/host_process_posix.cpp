/*
 * Finds the running program's executable path on Linux by reading the /proc/self/exe link,
 * reporting errno and the call's name when it cannot be read.
 */
#include "host_process.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace talvern::platform {

Result<std::string> hostExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return Result<std::string>::failure(static_cast<std::uint32_t>(errno), "readlink /proc/self/exe");
    // readlink writes no terminator, so n alone gives the string's length.
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace talvern::platform
