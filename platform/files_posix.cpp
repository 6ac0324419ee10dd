/*
 * Implements files.h on POSIX: stat-based tests, directory creation, and File, the owner of one
 * descriptor that opens only regular files, never follows a final symbolic link and never blocks
 * on open. Every read and write loop retries on EINTR and stops at end of file or error, returning
 * the count done. openSharedFileFd guards files that several users share: it checks the shared
 * directory, creates the file exclusively or opens it, sets group and mode on a new file, then
 * refuses it unless it is regular, not world-writable and owned by root, this user or the trusted
 * group. sizeIfAt caches the descriptor's device and inode on first use; close and moves reset
 * that cache.
 */
#include "files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "paths.h"
#include "shared_file.h"

namespace talvern::platform {

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool deleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool deleteAtRestart(const std::string&) { return true; }

std::string textModeBytes(const std::string& text) { return text; }

// Makes each prefix ending before a '/' after the first character, then the whole path: "/a/b"
// makes "/a" then "/a/b", and "/" itself is never tried; EEXIST is ignored, so the final
// isDirectory is what catches a file already sitting at the path.
bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    return isDirectory(path);
}

File::~File() { close(); }

// The descriptor and its cached identity move together; the source is left closed so only one
// destructor closes the descriptor.
File::File(File&& other) noexcept
    : fd_(other.fd_), identified_(other.identified_), device_(other.device_), inode_(other.inode_) {
    other.fd_ = -1;
    other.identified_ = false;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        identified_ = other.identified_;
        device_ = other.device_;
        inode_ = other.inode_;
        other.fd_ = -1;
        other.identified_ = false;
    }
    return *this;
}

File File::open(const std::string& path, Mode mode) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer (and for
    // writing fail or wait for a reader); a regular file ignores the flag.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::WriteInPlace: flags |= O_RDWR | O_CREAT; break;
        case Mode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    File f;
    // Appends go to logs in directories that any user may create (/tmp/talvern):
    // the directory itself must not be a symbolic link either.
    int dir = AT_FDCWD;
    std::string name = path;
    // For appends the parent directory is opened with O_NOFOLLOW and the file then opened relative
    // to it, so a link as the last directory is refused too; "/log" uses "/" as parent, and a path
    // without a slash opens from the current directory.
    if (mode == Mode::Append) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
            do {
                dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            } while (dir < 0 && errno == EINTR);
            if (dir < 0) return f;
            name = path.substr(slash + 1);
        }
    }
    do {
        f.fd_ = ::openat(dir, name.c_str(), flags, 0666);
    } while (f.fd_ < 0 && errno == EINTR);
    // errno is saved around closing the directory so the caller sees the error of the file's open.
    if (dir != AT_FDCWD) {
        const int e = errno;
        ::close(dir);
        errno = e;
    }
    // Only regular files: a directory opens read-only here but not on Windows,
    // and a FIFO or device could block or never end.
    struct stat st {};
    if (f.fd_ >= 0 && (::fstat(f.fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        f.close();
        // When fstat itself failed, st is still zeroed, so the error reported is EINVAL.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    return f;
}


int openSharedFileFd(const std::string& path, bool create, std::string* refusal) {
    const int flags = (create ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // A file in one of the shared directories is used only when its directory is as it must be.
    const std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    // dir is the text before the last '/', or empty when there is none; only a file directly in
    // the lock or state directory gets the directory check, which is handed refusal and, when it
    // fails, ends the call with EACCES.
    const bool inLockDir = dir == fixedPath(FixedPath::LockDir);
    if ((inLockDir || dir == fixedPath(FixedPath::StateDir)) &&
        !checkSharedDirectory(inLockDir ? SharedDirectory::Lock : SharedDirectory::State, refusal)) {
        errno = EACCES;
        return -1;
    }
    // A gid of -1 stands for no group throughout this function, both when setting a new file's
    // group and when judging its owner.
    const gid_t group = trustedGroupId();
    int fd = -1;
    bool created = false;
    // O_EXCL first, so a file that is already there is never opened with
    // O_CREAT (which protected_regular refuses in sticky directories).
    while (fd < 0) {
        if (create) {
            fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno == EINTR) continue;
            // Any error but EEXIST ends the loop with fd below zero; EEXIST falls through to the
            // plain open, which in read mode is the only attempt.
            if (errno != EEXIST) break;
        }
        fd = ::open(path.c_str(), flags);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0 && errno == ENOENT && create) continue;  // removed in between: create it
        break;
    }
    if (fd < 0) {
        const int e = errno;
        // faccessat failing tells an absent name apart from an existing file this user may not
        // open, so the instruction to create it is given only when the file is truly missing.
        if (create && inLockDir && e == EACCES && ::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_EACCESS) != 0) {
            // Only root makes names in the lock directory.
            *refusal = "does not exist, and only root may create it: make it with `install -m 0660 -o root -g " +
                       std::string(kTrustedGroup) + " /dev/null " + path + "`" +
                       (rootOverride().empty() ? " (or `systemd-tmpfiles --create`)" : "");
            errno = e;
            return -1;
        }
        *refusal = e == ELOOP ? std::string("is a symbolic link")
                              : std::string("cannot be opened: ") + std::strerror(e) + " (" + std::to_string(e) + ")";
        // ELOOP is what O_NOFOLLOW yields on a symbolic link, hence that wording; errno is set
        // back to the open's error for the caller.
        errno = e;
        return -1;
    }
    // Only a file this call created gets its group and mode here; a file found already there keeps
    // its own and is judged by the checks below.
    if (created) {
        // Whatever the umask: the group shares it when there is one, else nobody.
        if (group != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), group) == 0) {
            ::fchmod(fd, 0660);
        } else {
            ::fchmod(fd, 0600);
        }
    }
    // The checks run on new and existing files alike and the first that fails gives the refusal; a
    // file owned by another user passes only when a group exists and is the file's group, while
    // root's and this user's files pass whatever their group.
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0) {
        why = std::string("cannot be examined: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
    } else if ((st.st_mode & S_IWOTH) != 0) {
        why = "is writable by every user";
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid() &&
               (group == static_cast<gid_t>(-1) || st.st_gid != group)) {
        why = "belongs to uid " + std::to_string(st.st_uid) + ", not to root, this user or the group " +
              kTrustedGroup;
    }
    // On refusal the descriptor is closed and errno is EPERM, whatever fstat reported before.
    if (!why.empty()) {
        ::close(fd);
        *refusal = why;
        errno = EPERM;
        return -1;
    }
    return fd;
}

// identified_ stays false, so sizeIfAt reads the identity from this descriptor on first use.
File File::openShared(const std::string& path, bool create, std::string* refusal) {
    File f;
    f.fd_ = openSharedFileFd(path, create, refusal);
    return f;
}

bool File::isOpen() const { return fd_ >= 0; }

// A count below size means end of file or an error; the result alone cannot tell which.
std::size_t File::read(void* buffer, std::size_t size) {
    std::size_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (fd_ >= 0 && done < size) {
        const ssize_t n = ::read(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t File::write(const void* buffer, std::size_t size) {
    std::size_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (fd_ >= 0 && done < size) {
        const ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool File::truncate(std::uint64_t size) {
    return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

std::int64_t File::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Each pread asks at offset + done, so a short transfer continues where the last ended, and the
// descriptor's position never moves.
std::size_t File::readAt(void* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (fd_ >= 0 && done < size) {
        const ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t File::writeAt(const void* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (fd_ >= 0 && done < size) {
        const ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The identity is taken once from the descriptor; each call then looks up path without following a
// link, and a missing path or a different device or inode gives -1: after another process renames
// a new file over path, its inode differs and the caller must reopen.
std::int64_t File::sizeIfAt(const std::string& path) {
    if (fd_ < 0) return -1;
    struct stat st {};
    if (!identified_) {
        if (::fstat(fd_, &st) != 0) return -1;
        device_ = static_cast<std::uint64_t>(st.st_dev);
        inode_ = static_cast<std::uint64_t>(st.st_ino);
        identified_ = true;
    }
    // The open file's inode number is not reused while it is open.
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<std::uint64_t>(st.st_dev) != device_ || static_cast<std::uint64_t>(st.st_ino) != inode_) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t File::sizeIfLinked() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_nlink == 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// identified_ is cleared even with no descriptor, so a File reused after close reads its new
// identity afresh.
void File::close() {
    identified_ = false;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace talvern::platform
