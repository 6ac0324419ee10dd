#include "host_process.h"

#include <unistd.h>

#include <climits>

namespace talvern::platform {

std::optional<std::string> hostExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace talvern::platform
