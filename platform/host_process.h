// Facts about the program that loaded the library.
#pragma once

#include <optional>
#include <string>

namespace talvern::platform {

// Full path of the host program's executable with every UTF-16 unit (Windows)
// cut to its low byte; empty when the platform cannot tell.
std::optional<std::string> hostExecutablePath();

}  // namespace talvern::platform
