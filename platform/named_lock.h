// Machine-wide named lock ("Global\NAME") that processes of every user can open.
//
// Windows: a named mutex created with a security descriptor string that grants
// all access to everyone. Linux: an exclusive flock on a lock file in the lock
// directory, named after NAME, with an in-process mutex in front of it (flock
// does not exclude threads sharing one descriptor) and a "held" byte that
// reveals a holder that died while holding it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace talvern::platform {

// Descriptor string of every named lock of the system: all access for Everyone
// and anonymous logons, medium mandatory label with no-write-up.
inline constexpr const char* kLockSecurityDescriptor = "D:(A;;GA;;;WD)(A;;GA;;;AN)S:(ML;;NW;;;ME)";

enum class LockWait {
    Acquired,            // normal acquisition (WAIT_OBJECT_0)
    PreviousHolderDied,  // acquired, but the last holder ended without releasing (WAIT_ABANDONED)
    Failed,              // not acquired; lastErrorCode() tells why
};

enum class LockCreateFailure {
    None,
    SecurityDescriptor,  // the descriptor string could not be converted
    Create,              // the lock could not be created or opened
};

class NamedLock {
public:
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Creates the lock `name`, or opens it when it exists (both succeed). On
    // failure returns null and fills `failure` and `errorCode`.
    static std::unique_ptr<NamedLock> createOrOpen(const std::string& name, LockCreateFailure* failure,
                                                   std::uint32_t* errorCode);

    // Waits without a time limit. After any outcome, release() must follow.
    LockWait wait();
    // Ends a wait(), also one that failed.
    void release();
    // True once after a wait() of this object found that the previous holder
    // had died, whichever caller's wait it was: what that holder was doing may
    // be half done, and the next user of the protected data must know.
    bool takePreviousHolderDied() {
        const bool died = previousHolderDied_;
        previousHolderDied_ = false;
        return died;
    }

private:
    NamedLock() = default;
    bool previousHolderDied_ = false;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
    void* threadLock_ = nullptr;  // std::mutex shared by every NamedLock of the same file
    std::shared_ptr<void> threadLockOwner_;  // keeps threadLock_ alive while this lock lives
    bool fileLocked_ = false;
#endif
};

}  // namespace talvern::platform
