#include "named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "paths.h"
#include "shared_file.h"

namespace talvern::platform {

namespace {

// "Global\TRM_Mutex" -> "<lock dir>/talvern-lock-Global_TRM_Mutex".
std::string lockFilePath(const std::string& name) {
    std::string file = "talvern-lock-";
    for (char c : name) file += (c == '\\' || c == '/' || c == '.') ? '_' : c;
    return fixedPath(FixedPath::LockDir) + "/" + file;
}

// One in-process mutex per lock file, shared by every NamedLock of that file
// and owned by them: a lock released from a static destructor still holds its
// mutex, and a library that is unloaded leaves none behind (the registry only
// remembers the mutexes weakly).
std::shared_ptr<std::mutex> threadLockFor(const std::string& path) {
    static std::mutex registryLock;
    static std::map<std::string, std::weak_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> guard(registryLock);
    std::weak_ptr<std::mutex>& known = locks[path];
    std::shared_ptr<std::mutex> lock = known.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        known = lock;
    }
    return lock;
}


constexpr char kHeld = 1;
constexpr char kFree = 0;
// Released by a holder that knew that an earlier holder died and did not
// recover from it: the next holder is told as if the holder had just died.
constexpr char kDeathUnrecovered = 2;

}  // namespace

// Notes which file fd_ has open; false (fd_ closed) when fstat fails.
bool NamedLock::identify() {
    struct stat held {};
    if (::fstat(fd_, &held) != 0) {
        const int e = errno;
        failure_ = "fstat failed (error " + std::to_string(e) + ")";
        ::close(fd_);
        fd_ = -1;
        errno = e;
        return false;
    }
    device_ = static_cast<std::uint64_t>(held.st_dev);
    inode_ = static_cast<std::uint64_t>(held.st_ino);
    return true;
}

// True when fd_ is still the file at the path: not removed, not replaced. One
// stat of the path: the open file's inode cannot be reused while it is open.
bool NamedLock::stillAtPath() const {
    struct stat named {};
    return ::fstatat(AT_FDCWD, path_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<std::uint64_t>(named.st_dev) == device_ && static_cast<std::uint64_t>(named.st_ino) == inode_;
}

NamedLock::~NamedLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string NamedLock::location(const std::string& name) { return "lock file " + lockFilePath(name); }

std::unique_ptr<NamedLock> NamedLock::createOrOpen(const std::string& name, LockCreateFailure* failure,
                                                   std::uint32_t* errorCode, std::string* reason) {
    *failure = LockCreateFailure::None;
    *errorCode = 0;
    const std::string path = lockFilePath(name);
    std::string refusal;
    const int fd = openSharedFileFd(path, true, &refusal);
    if (fd < 0) {
        *failure = LockCreateFailure::Create;
        *errorCode = static_cast<std::uint32_t>(errno);
        if (reason != nullptr) *reason = refusal;
        return nullptr;
    }
    std::unique_ptr<NamedLock> lock(new NamedLock());
    lock->fd_ = fd;
    lock->path_ = path;
    if (!lock->identify()) {
        *failure = LockCreateFailure::Create;
        *errorCode = static_cast<std::uint32_t>(errno);
        if (reason != nullptr) *reason = lock->failure_;
        return nullptr;
    }
    lock->where_ = location(name);
    lock->threadLockOwner_ = threadLockFor(path);
    lock->threadLock_ = lock->threadLockOwner_.get();
    return lock;
}

LockWait NamedLock::wait() { return acquire(true); }

LockWait NamedLock::tryWait() { return acquire(false); }

bool NamedLock::lostWhileHeld() const { return fileLocked_ && !stillAtPath(); }

LockWait NamedLock::acquire(bool block) {
    auto* threadLock = static_cast<std::mutex*>(threadLock_);
    if (block) {
        threadLock->lock();
    } else if (!threadLock->try_lock()) {
        return LockWait::Busy;
    }
    failure_.clear();
    // A lock on a file that is no longer the one at the path excludes nobody:
    // whoever comes next creates and locks a new file. So lock, then check, and
    // start again on the file now at the path until the two agree.
    for (;;) {
        if (fd_ < 0) {
            fd_ = openSharedFileFd(path_, true, &failure_);
            if (fd_ < 0 || !identify()) return LockWait::Failed;
        }
        int rc;
        do {
            rc = ::flock(fd_, block ? LOCK_EX : LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0 && !block && errno == EWOULDBLOCK) {
            threadLock->unlock();
            return LockWait::Busy;
        }
        if (rc != 0) {
            const int e = errno;
            failure_ = "flock failed (error " + std::to_string(e) + ")";
            errno = e;
            return LockWait::Failed;
        }
        if (stillAtPath()) break;
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
    fileLocked_ = true;
    char held = kFree;
    const bool died = ::pread(fd_, &held, 1, 0) == 1 && (held == kHeld || held == kDeathUnrecovered);
    ::pwrite(fd_, &kHeld, 1, 0);
    previousHolderDied_ = died;
    if (died) errno = EOWNERDEAD;
    return died ? LockWait::PreviousHolderDied : LockWait::Acquired;
}

void NamedLock::release() {
    if (fileLocked_) {
        fileLocked_ = false;
        ::pwrite(fd_, previousHolderDied_ ? &kDeathUnrecovered : &kFree, 1, 0);
        ::flock(fd_, LOCK_UN);
    }
    static_cast<std::mutex*>(threadLock_)->unlock();
}

}  // namespace talvern::platform
