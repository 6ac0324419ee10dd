// The trigger manager's exported API is the public header; this name stays for
// the library's own sources and tests.
#pragma once

#include <talvern/trigger_manager.h>
