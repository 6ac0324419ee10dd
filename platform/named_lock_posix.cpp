#include "named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "last_error.h"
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

// The mapped part of a lock file: a file shorter than this is refused (a load
// or store beyond its end would end the process with SIGBUS); an empty one
// (made by tmpfiles.d or just created) is first extended to it.
constexpr off_t kMappedSize = 4096;
constexpr std::size_t kCounterOffset = 8;

// What log lines give for a holder that died: the number the same line has on
// Windows, so both platforms' logs read alike.
constexpr std::uint32_t kPreviousHolderDiedCode = 128;

}  // namespace

std::uint32_t lockWaitCode(LockWait outcome) {
    switch (outcome) {
        case LockWait::Acquired: return 0;
        case LockWait::PreviousHolderDied: return kPreviousHolderDiedCode;
        case LockWait::Failed:
        case LockWait::Busy: break;
    }
    return lastErrorCode();
}

// Notes which file fd_ has open; false (fd_ closed) when fstat fails.
bool NamedLock::identify() {
    struct stat held {};
    if (::fstat(fd_, &held) != 0) {
        const int e = errno;
        failure_ = "fstat failed (error " + std::to_string(e) + ")";
        closeFile();
        errno = e;
        return false;
    }
    device_ = static_cast<std::uint64_t>(held.st_dev);
    inode_ = static_cast<std::uint64_t>(held.st_ino);
    off_t size = held.st_size;
    if (size == 0 && ::ftruncate(fd_, kMappedSize) == 0) size = kMappedSize;
    if (size < kMappedSize) {
        failure_ = "is " + std::to_string(size) + " bytes long, shorter than the " + std::to_string(kMappedSize) +
                   " bytes a lock file has";
        closeFile();
        errno = EINVAL;
        return false;
    }
    void* page = ::mmap(nullptr, static_cast<std::size_t>(kMappedSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (page == MAP_FAILED) {
        const int e = errno;
        failure_ = "cannot be mapped (error " + std::to_string(e) + ")";
        closeFile();
        errno = e;
        return false;
    }
    page_ = page;
    return true;
}

void NamedLock::closeFile() {
    if (page_ != nullptr) ::munmap(page_, static_cast<std::size_t>(kMappedSize));
    page_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<std::uint64_t> NamedLock::changeCount() const {
    if (!fileLocked_ || page_ == nullptr) return std::nullopt;
    return __atomic_load_n(reinterpret_cast<std::uint64_t*>(static_cast<char*>(page_) + kCounterOffset), __ATOMIC_RELAXED);
}

void NamedLock::noteStateWritten() {
    if (!fileLocked_ || page_ == nullptr) return;
    auto* counter = reinterpret_cast<std::uint64_t*>(static_cast<char*>(page_) + kCounterOffset);
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

// True when fd_ is still the file at the path: not removed, not replaced. The
// descriptor tells that without the path: a file removed or renamed over has
// no link left. Only a file with a second name (which the lock directory's
// owner alone can make) needs a stat of the path; an open file's inode cannot
// be reused, so matching device and inode mean the same file.
bool NamedLock::stillAtPath() const {
    struct stat held {};
    if (::fstat(fd_, &held) != 0 || held.st_nlink == 0) return false;
    if (held.st_nlink == 1) return true;
    struct stat named {};
    return ::fstatat(AT_FDCWD, path_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<std::uint64_t>(named.st_dev) == device_ && static_cast<std::uint64_t>(named.st_ino) == inode_;
}

NamedLock::~NamedLock() { closeFile(); }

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
        closeFile();
    }
    fileLocked_ = true;
    // A new lock file's count starts at a random value rather than 0, so that a
    // count a process noted on a file that was since replaced cannot match the
    // new file's.
    auto* counter = reinterpret_cast<std::uint64_t*>(static_cast<char*>(page_) + kCounterOffset);
    if (__atomic_load_n(counter, __ATOMIC_RELAXED) == 0) {
        std::uint64_t start = 0;
        if (::getrandom(&start, sizeof(start), 0) != sizeof(start)) start = static_cast<std::uint64_t>(inode_) << 20;
        __atomic_store_n(counter, start | 1, __ATOMIC_RELAXED);
    }
    // Plain stores into the shared page: no system call for the mark.
    volatile char* mark = static_cast<volatile char*>(page_);
    const bool died = *mark == kHeld || *mark == kDeathUnrecovered;
    *mark = kHeld;
    previousHolderDied_ = died;
    if (died) errno = EOWNERDEAD;
    return died ? LockWait::PreviousHolderDied : LockWait::Acquired;
}

void NamedLock::release() {
    if (fileLocked_) {
        fileLocked_ = false;
        *static_cast<volatile char*>(page_) = previousHolderDied_ ? kDeathUnrecovered : kFree;
        ::flock(fd_, LOCK_UN);
    }
    static_cast<std::mutex*>(threadLock_)->unlock();
}

}  // namespace talvern::platform
