// The one owner of the global mutex handle: defined, made and closed here.
#include <memory>

#include "library_frame.h"
#include "named_lock.h"
#include "named_mutex.h"

namespace talvern::common {

platform::NamedLock* globalMutex = nullptr;

platform::NamedLock* openGlobalMutex() {
    if (globalMutex == nullptr) globalMutex = createNamedMutex().release();
    return globalMutex;
}

void closeGlobalMutex() {
    delete globalMutex;
    globalMutex = nullptr;
}

}  // namespace talvern::common
