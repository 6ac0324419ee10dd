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
#include <optional>
#include <string>

namespace talvern::platform {

// Descriptor string of every named lock of the system: all access for Everyone
// and anonymous logons, medium mandatory label with no-write-up.
inline constexpr const char* kLockSecurityDescriptor = "D:(A;;GA;;;WD)(A;;GA;;;AN)S:(ML;;NW;;;ME)";

enum class LockWait {
    Acquired,            // normal acquisition (WAIT_OBJECT_0)
    PreviousHolderDied,  // acquired, but the last holder ended without releasing (WAIT_ABANDONED)
    Failed,              // not acquired; lastErrorCode() tells why
    Busy,                // tryWait() only: another holder has it; nothing to release
};

// The number a log line gives for a wait that was not a normal acquisition:
// for a holder that died, the wait's own result, WAIT_ABANDONED (128) on both
// platforms; for a failed wait, the platform's error code of that failure.
// Call it right after wait(), before anything else can change the error code.
inline constexpr std::uint32_t kLockWaitAbandoned = 0x80;
std::uint32_t lockWaitCode(LockWait outcome);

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
    // failure returns null and fills `failure`, `errorCode` and (when given)
    // `reason` (Linux: why the lock file was refused, e.g. "is a symbolic link").
    static std::unique_ptr<NamedLock> createOrOpen(const std::string& name, LockCreateFailure* failure,
                                                   std::uint32_t* errorCode, std::string* reason = nullptr);

    // Waits without a time limit. After any outcome, release() must follow.
    // Linux: the lock file is opened and checked as a shared file (see
    // shared_file.h); after the flock the descriptor's file must still be the
    // one at the path, else (removed or replaced meanwhile) the new one is
    // opened and locked in its place. Failed when no trusted file could be
    // locked; failure() then says why.
    LockWait wait();
    // Takes the lock only when nobody holds it, without waiting. Busy when
    // another holder (another thread or process) has it; after any other
    // outcome, release() must follow.
    LockWait tryWait();
    // Ends a wait(), also one that failed.
    void release();
    // True when this lock is held and no longer excludes the next comer. Linux:
    // its file was removed or replaced since wait(), so a newcomer creates and
    // locks another one. Windows: never.
    bool lostWhileHeld() const;

    // A count of the changes written to the data this lock protects, read while
    // the lock is held: a holder that sees the same value it saw when it last
    // read or wrote the data knows nobody else has written since. Empty when
    // unknown (Windows; a lock without its shared page), and then the data must
    // be read. Values of one lock file only compare with values of that file:
    // a new lock file starts from a value no earlier file can have given.
    std::optional<std::uint64_t> changeCount() const;
    // Raises the count; called by every writer of the protected data in the
    // same hold, before it writes.
    void noteStateWritten();

    // What the lock of `name` is, for log lines: "lock file <path>" on Linux,
    // "mutex <name>" on Windows.
    static std::string location(const std::string& name);
    // location() of this lock.
    const std::string& where() const { return where_; }
    // Why the last wait() failed, or why createOrOpen() refused the lock file.
    const std::string& failure() const { return failure_; }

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
#if !defined(_WIN32)
    bool stillAtPath() const;
    bool identify();
    void closeFile();
    // wait() (block) and tryWait() (never block) are one lock-then-check loop.
    LockWait acquire(bool block);
#endif
    std::string where_;
    std::string failure_;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
    // Device and inode of the file fd_ has open, to tell cheaply whether it is
    // still the one at the path (an inode number is not reused while open).
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::string path_;
    void* threadLock_ = nullptr;  // std::mutex shared by every NamedLock of the same file
    std::shared_ptr<void> threadLockOwner_;  // keeps threadLock_ alive while this lock lives
    bool fileLocked_ = false;
    unsigned char* page_ = nullptr;  // the file's first bytes, mapped shared
#endif
};

}  // namespace talvern::platform
