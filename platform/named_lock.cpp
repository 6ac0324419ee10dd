// What both platforms' named locks share.
#include "last_error.h"
#include "named_lock.h"

namespace talvern::platform {

std::uint32_t lockWaitCode(LockWait outcome) {
    switch (outcome) {
        case LockWait::Acquired: return 0;  // WAIT_OBJECT_0
        case LockWait::PreviousHolderDied: return kLockWaitAbandoned;
        case LockWait::Failed:
        case LockWait::Busy: break;
    }
    return lastErrorCode();
}

}  // namespace talvern::platform
