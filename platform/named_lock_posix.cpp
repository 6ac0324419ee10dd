#include "named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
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


// The lock file's first bytes, mapped shared by every holder: the "held" byte
// at 0 and the change count at 8, both set with plain stores while the flock
// is held (the flock calls order them for the next holder).
constexpr char kHeld = 1;
constexpr char kFree = 0;
constexpr std::size_t kCountOffset = 8;
constexpr std::size_t kLockPageSize = 16;

// A first count for a new lock file that no earlier file can have reached, so
// a count seen on a file that was replaced never matches one of its successor.
std::uint64_t freshCount() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof(value), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(value))) {
        timespec t{};
        ::clock_gettime(CLOCK_REALTIME, &t);
        value = (static_cast<std::uint64_t>(t.tv_sec) << 32) ^ static_cast<std::uint64_t>(t.tv_nsec) ^
                (static_cast<std::uint64_t>(::getpid()) << 48);
    }
    return value == 0 ? 1 : value;
}

}  // namespace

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
    // A new (empty) file, or one of an older release, is given its page; the
    // mapping then never reaches past the end unless someone cuts the file,
    // which stillAtPath() looks for before each use.
    if (held.st_size < static_cast<off_t>(kLockPageSize) && ::ftruncate(fd_, kLockPageSize) != 0) {
        const int e = errno;
        failure_ = "cannot be given its lock page (error " + std::to_string(e) + ")";
        closeFile();
        errno = e;
        return false;
    }
    void* page = ::mmap(nullptr, kLockPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (page == MAP_FAILED) {
        const int e = errno;
        failure_ = "cannot be mapped (error " + std::to_string(e) + ")";
        closeFile();
        errno = e;
        return false;
    }
    page_ = static_cast<unsigned char*>(page);
    return true;
}

void NamedLock::closeFile() {
    if (page_ != nullptr) ::munmap(page_, kLockPageSize);
    page_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// True when fd_ is still the file at the path and still holds its page. The
// descriptor tells: a file removed, or replaced by one renamed over it, has no
// links left. Only a file with a second name needs the path to say which one
// the lock is (the inode cannot be reused while it is open). A file cut short
// would fault the mapping: it is refused before the page is touched.
bool NamedLock::stillAtPath() const {
    struct stat held {};
    if (::fstat(fd_, &held) != 0 || held.st_nlink == 0 || held.st_size < static_cast<off_t>(kLockPageSize)) {
        return false;
    }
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
    std::atomic_ref<char> held(*reinterpret_cast<char*>(page_));
    const bool died = held.load(std::memory_order_relaxed) == kHeld;
    held.store(kHeld, std::memory_order_relaxed);
    std::atomic_ref<std::uint64_t> count(*reinterpret_cast<std::uint64_t*>(page_ + kCountOffset));
    if (count.load(std::memory_order_relaxed) == 0) count.store(freshCount(), std::memory_order_relaxed);
    if (died) {
        errno = EOWNERDEAD;
        previousHolderDied_ = true;
    }
    return died ? LockWait::PreviousHolderDied : LockWait::Acquired;
}

void NamedLock::release() {
    if (fileLocked_) {
        fileLocked_ = false;
        std::atomic_ref<char>(*reinterpret_cast<char*>(page_)).store(kFree, std::memory_order_relaxed);
        ::flock(fd_, LOCK_UN);
    }
    static_cast<std::mutex*>(threadLock_)->unlock();
}

std::optional<std::uint64_t> NamedLock::changeCount() const {
    if (!fileLocked_) return std::nullopt;
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(page_ + kCountOffset))
        .load(std::memory_order_relaxed);
}

void NamedLock::noteStateWritten() {
    if (!fileLocked_) return;
    std::atomic_ref<std::uint64_t> count(*reinterpret_cast<std::uint64_t*>(page_ + kCountOffset));
    const std::uint64_t next = count.load(std::memory_order_relaxed) + 1;
    count.store(next == 0 ? 1 : next, std::memory_order_relaxed);
}

}  // namespace talvern::platform
