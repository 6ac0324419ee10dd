// Machine-wide named lock ("Global\NAME") that processes of every user can open.
//
// Windows: a named mutex in the machine-wide namespace that every user may open. Linux: an exclusive flock on a lock file in the lock
// directory, named after NAME, with an in-process mutex in front of it (flock
// does not exclude threads sharing one descriptor) and a "held" byte that
// reveals a holder that died while holding it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace talvern::platform {

enum class LockWait {
    Acquired,            // normal acquisition
    PreviousHolderDied,  // acquired, but the last holder ended without releasing it
    Failed,              // not acquired; lastErrorCode() tells why
    Busy,                // tryWait() only: another holder has it; nothing to release
};

// The number a log line gives for a wait that was not a normal acquisition:
// for a holder that died, the same number on both platforms (128, what a
// Windows wait returns then); for a failed wait, the platform's error code of
// that failure. Call it right after wait(), before anything else can change
// the error code.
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
    // True when this lock is held and no longer excludes the next comer: ask it
    // before each step that must not run unexcluded (one stat; no allocation).
    // Linux: its file was removed or replaced since wait() (only root can do
    // that: the lock directory is root's), so a newcomer could lock another
    // one. Windows: never.
    bool lostWhileHeld() const;

    // The lock's change counter while it is held: raised by every writer of
    // the data it protects (noteStateWritten), so a holder can tell whether
    // anyone wrote since it last looked. nullopt: unknown (Windows; not held).
    // Linux: a plain load from the lock file's first page, shared by every
    // process that maps it.
    std::optional<std::uint64_t> changeCount() const;
    // Raises the change counter; call it in the same hold that changed the data.
    void noteStateWritten();

    // What the lock of `name` is, for log lines: "lock file <path>" on Linux,
    // "mutex <name>" on Windows.
    static std::string location(const std::string& name);
    // location() of this lock.
    const std::string& where() const { return where_; }
    // Why the last wait() failed, or why createOrOpen() refused the lock file.
    const std::string& failure() const { return failure_; }

    // A holder that died. previousHolderDied() tells, without clearing it,
    // that a wait() of this object found the last holder dead and nobody has
    // recovered from it yet: what that holder was doing may be half done.
    // Only a holder that recovered (made the protected data whole again)
    // calls clearPreviousHolderDied(); every other holder leaves the mark for
    // the next one. Linux: the mark is kept in the lock file, so a holder that
    // only reads (or only logs) hands it on to the next process; it goes at
    // the release that follows the clear. Windows: the mutex reports an
    // abandonment to one wait only, so the mark lives in this object.
    bool previousHolderDied() const { return previousHolderDied_; }
    void clearPreviousHolderDied() { previousHolderDied_ = false; }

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
    // The lock file's first page, mapped shared: the "held" byte at offset 0,
    // the change counter at offset 8.
    void* page_ = nullptr;
#endif
};

}  // namespace talvern::platform
