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

std::optional<std::uint64_t> NamedLock::changeCount() const { return std::nullopt; }

void NamedLock::noteStateWritten() {}

}  // namespace talvern::platform
