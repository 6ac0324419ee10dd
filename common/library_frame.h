// The frame every library shares: what an export does with an exception, the
// guarded library entry point, the host program's name in its log lines, and
// the trigger manager's global mutex.
#pragma once

#include <cstdint>

#include "host_name.h"
#include "library_entry.h"

namespace talvern::platform {
class NamedLock;
}

namespace talvern::common {

// What every export of every library does with an exception: no C++ exception
// may reach a caller of the C interface, and any that would (out of memory, a
// refused call) becomes `failureStatus` (TRM_ERROR_FAILED, or the chassis
// drivers' -1); the reason, where there is one, is already in the log.
template <typename Body>
std::int32_t guardedExport(std::int32_t failureStatus, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failureStatus;
    }
}

// The library's own part of a load or unload notification; each library
// defines it once. The frame's platform::onLibraryEvent decides the log switch
// and the host program's name at process attach before calling it, and
// guards it: an exception gives the loader success (a trigger manager whose
// mutex could not be made then refuses every call, see openGlobalMutex).
bool handleLibraryEvent(platform::LibraryEvent event, bool loadedWithProgram);

// The host program's path, narrowed to 8 bits, for the entry point's log lines:
// "N/A" until a process attach with logging on finds it.
extern HostName processName;

// Trigger manager only: the handle of "Global\TRM_Mutex", null until created.
// The logger takes it around a line when asked to. Made by openGlobalMutex()
// and closed by closeGlobalMutex(), nowhere else.
extern platform::NamedLock* globalMutex;

// Creates or opens "Global\TRM_Mutex" unless it is open already (the creator
// logs a failure); the handle, or null when it cannot be made. Called at
// process attach and again by a call that finds none (the path may have been
// put right since).
platform::NamedLock* openGlobalMutex();
// Closes the handle (the library is unloaded at run time, or a test starts over).
void closeGlobalMutex();

}  // namespace talvern::common
