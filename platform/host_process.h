// Facts about the program that loaded the library.
#pragma once

#include <string>

#include "result.h"

namespace talvern::platform {

// Full path of the host program's executable with every UTF-16 unit (Windows)
// cut to its low byte; a failure when the platform cannot tell.
Result<std::string> hostExecutablePath();

}  // namespace talvern::platform
