#include "named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "paths.h"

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

}  // namespace

NamedLock::~NamedLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<NamedLock> NamedLock::createOrOpen(const std::string& name, LockCreateFailure* failure,
                                                   std::uint32_t* errorCode) {
    *failure = LockCreateFailure::None;
    *errorCode = 0;
    const std::string path = lockFilePath(name);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *failure = LockCreateFailure::Create;
        *errorCode = static_cast<std::uint32_t>(errno);
        return nullptr;
    }
    // Every user must be able to open it, whatever the creator's umask.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0666) != 0666) {
        ::fchmod(fd, 0666);
    }
    std::unique_ptr<NamedLock> lock(new NamedLock());
    lock->fd_ = fd;
    lock->threadLockOwner_ = threadLockFor(path);
    lock->threadLock_ = lock->threadLockOwner_.get();
    return lock;
}

LockWait NamedLock::wait() {
    static_cast<std::mutex*>(threadLock_)->lock();
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return LockWait::Failed;
    fileLocked_ = true;
    char held = kFree;
    const bool died = ::pread(fd_, &held, 1, 0) == 1 && held == kHeld;
    ::pwrite(fd_, &kHeld, 1, 0);
    if (died) {
        errno = EOWNERDEAD;
        previousHolderDied_ = true;
    }
    return died ? LockWait::PreviousHolderDied : LockWait::Acquired;
}

void NamedLock::release() {
    if (fileLocked_) {
        fileLocked_ = false;
        ::pwrite(fd_, &kFree, 1, 0);
        ::flock(fd_, LOCK_UN);
    }
    static_cast<std::mutex*>(threadLock_)->unlock();
}

}  // namespace talvern::platform
