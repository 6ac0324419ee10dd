// The library entry point of all four libraries: the platform's load and
// unload notifications (DllMain, or the ELF constructor and destructor) arrive
// here and go on to the library's own handleLibraryEvent.
#include "library_frame.h"

#include "host_process.h"
#include "log.h"
#include "settings.h"

namespace talvern::common {

HostName processName;

}  // namespace talvern::common

namespace talvern::platform {

bool onLibraryEvent(LibraryEvent event, bool loadedWithProgram) {
    try {
        if (event == LibraryEvent::ProcessAttach) {
            common::decideLogging();
            if (common::loggingEnabled) {
                if (auto path = hostExecutablePath()) common::processName = *path;
            }
        }
        return common::handleLibraryEvent(event, loadedWithProgram);
    } catch (...) {
        // Nothing may leave a loader notification. The loader gets success
        // whatever the log could do; only a library that keeps a global mutex
        // (its logger takes it) and has none refuses the load.
        return !(event == LibraryEvent::ProcessAttach && common::kSettings.loggerTakesMutex &&
                 common::globalMutex == nullptr);
    }
}

}  // namespace talvern::platform
