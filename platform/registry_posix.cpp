/*
 * Keeps registry string values as files under the registry root, one file per value, with each key
 * component as a directory. Every public call first passes the key and value name through
 * valuePath, which builds that file's path or refuses the names. readValue opens the file without
 * following links, accepts only a regular file up to a size limit and strips one trailing newline;
 * both read calls are built on it. Writing creates the parent directories and stores the value
 * plus a newline, deletion removes the key's directory recursively, and the trust check lstats the
 * same path one component at a time.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "files.h"
#include "paths.h"
#include "registry.h"

namespace talvern::platform {

namespace {

// A NUL is refused as well because the path reaches the system as a C string, where a NUL would
// silently cut it short.
bool isSafeComponent(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\0') == std::string::npos;
}

// The file of value `name` under `key`, or nothing when a name would leave the tree.
std::optional<std::string> valuePath(const std::string& key, const std::string& name) {
    std::string path = fixedPath(FixedPath::RegistryRoot);
    std::size_t start = 0;
    // Using <= gives an empty key one empty part, which is refused. Examples: "A\\B\\" gives "A",
    // "B" and a skipped trailing "", so the path is root/A/B; "\\x" and "A\\\\B" produce an empty
    // part that is not the last one, so they are refused.
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string::npos) end = key.size();
        const std::string part = key.substr(start, end - start);
        // A trailing backslash names the same key, as in the registry.
        if (!(part.empty() && end == key.size() && start > 0)) {
            if (!isSafeComponent(part)) return std::nullopt;
            path += '/' + part;
        }
        start = end + 1;
    }
    if (!isSafeComponent(name)) return std::nullopt;
    return path + '/' + name;
}

// Registry strings are short; a longer file is refused, not read to its end.
constexpr std::size_t kLongestValue = 64 * 1024;

// The string held by the value file, or the failure.
RegistryResult readValue(const std::string& key, const std::string& name, std::string* value) {
    const std::optional<std::string> path = valuePath(key, name);
    if (!path) return {RegistryStatus::InvalidName, 0, static_cast<std::uint32_t>(EINVAL)};
    // O_NOFOLLOW makes a symbolic link as the value file fail with ELOOP, which is reported as
    // NotFound. O_NONBLOCK keeps opening a FIFO from waiting for a writer.
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        // ENOTDIR means some component of the key is a file rather than a directory, so the value
        // counts as absent.
        return {(e == ENOENT || e == ENOTDIR || e == ELOOP) ? RegistryStatus::NotFound
                                                            : RegistryStatus::Failed,
                0, static_cast<std::uint32_t>(e)};
    }
    struct stat st {};
    // A directory, FIFO or device at the value path reads as NotFound, just as a missing file
    // does.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {RegistryStatus::NotFound, 0, static_cast<std::uint32_t>(ENOENT)};
    }
    value->clear();
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return {RegistryStatus::Failed, 0, static_cast<std::uint32_t>(e)};
        }
        if (n == 0) break;
        value->append(chunk, static_cast<std::size_t>(n));
        // The limit is checked after each chunk, so at most kLongestValue plus one chunk (512
        // bytes) is held before the file is refused with EFBIG.
        if (value->size() > kLongestValue) {
            ::close(fd);
            return {RegistryStatus::Failed, 0, static_cast<std::uint32_t>(EFBIG)};
        }
    }
    ::close(fd);
    // Only one newline is removed: a file holding "x\n\n" reads as "x\n".
    if (!value->empty() && value->back() == '\n') value->pop_back();
    // A NUL inside would make the text shorter than the value: not a plain string.
    if (value->find('\0') != std::string::npos)
        return {RegistryStatus::NotFound, 0, static_cast<std::uint32_t>(EINVAL)};
    // bytes counts the NUL, so "abc" gives 4.
    return {RegistryStatus::Ok, value->size() + 1, 0};
}

}  // namespace

// Reads the whole value just to measure it. The value can change before a later
// readRegistryString, and that call then reports TooSmall if the value has grown.
RegistryResult registryStringSize(const std::string& key, const std::string& name) {
    std::string value;
    return readValue(key, name, &value);
}

RegistryResult readRegistryString(const std::string& key, const std::string& name, char* buffer,
                                  std::size_t capacity) {
    std::string value;
    RegistryResult r = readValue(key, name, &value);
    if (r.status != RegistryStatus::Ok) return r;
    // With capacity 0 nothing is written, not even a NUL, and the caller still learns the size it
    // needs.
    if (capacity == 0) return {RegistryStatus::TooSmall, r.bytes, 0};
    // Example: a 40-character value needs 41 bytes, so a capacity of 20 gives TooSmall with bytes
    // 41. Only buffer[0] is written, which keeps the buffer terminated without touching anything
    // past capacity.
    if (r.bytes > capacity) {
        buffer[0] = '\0';
        return {RegistryStatus::TooSmall, r.bytes, static_cast<std::uint32_t>(ERANGE)};
    }
    // bytes is size()+1, so the value's terminating NUL is copied along with it.
    std::memcpy(buffer, value.c_str(), r.bytes);
    return r;
}

bool registryValueIsTrusted(const std::string& key, const std::string& name, std::string* why) {
    const std::optional<std::string> path = valuePath(key, name);
    if (!path) {
        *why = "is not a usable registry name";
        return false;
    }
    const std::string root = fixedPath(FixedPath::RegistryRoot);
    // The root, each directory below it, then the value file.
    std::size_t end = root.size();
    for (;;) {
        const std::string part = path->substr(0, end);
        struct stat st {};
        // lstat examines a symbolic link itself instead of its target, so a link anywhere on the
        // path is caught.
        if (::lstat(part.c_str(), &st) != 0) {
            *why = part + " cannot be examined (error " + std::to_string(errno) + ")";
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            *why = part + " is a symbolic link";
            return false;
        }
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
            *why = part + " belongs to uid " + std::to_string(st.st_uid) + ", not to root or this user";
            return false;
        }
        // A group-writable entry is accepted only when its group is gid 0.
        if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0)) {
            *why = part + " is writable by other users";
            return false;
        }
        // True is returned only after the value file itself, the last prefix checked, has passed.
        if (end == path->size()) return true;
        end = path->find('/', end + 1);
        if (end == std::string::npos) end = path->size();
    }
}

RegistryStatus writeRegistryString(const std::string& key, const std::string& name,
                                   const std::string& value) {
    const std::optional<std::string> path = valuePath(key, name);
    if (!path) return RegistryStatus::InvalidName;
    // The directory is everything before the last '/', i.e. the key's own directory.
    if (!makeDirectories(path->substr(0, path->rfind('/')))) return RegistryStatus::Failed;
    // Mode 0644 applies only when the file is created; an existing file keeps its mode. With no
    // reader, opening a FIFO write-only and non-blocking fails at once instead of waiting.
    const int fd =
        ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return RegistryStatus::Failed;
    // Only a regular file is written (and only then cut), never a FIFO or device.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return RegistryStatus::Failed;
    }
    // The appended newline is the one that readValue strips.
    const std::string text = value + '\n';
    // A single write is made; a short write counts as failure and is not retried.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok ? RegistryStatus::Ok : RegistryStatus::Failed;
}

namespace {

// lstat means a symbolic link inside the tree is unlinked, not followed. An already-absent path
// counts as removed, which is why deleting a missing key returns Ok.
bool removeTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
    std::vector<std::string> children;
    // Names are collected and the stream closed before anything is removed. If opendir fails, the
    // child list stays empty and the rmdir below reports the failure.
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") children.push_back(path + '/' + n);
        }
        ::closedir(dir);
    }
    // Stops at the first failure and leaves the remaining entries in place.
    for (const std::string& c : children) {
        if (!removeTree(c)) return false;
    }
    return ::rmdir(path.c_str()) == 0;
}

}  // namespace

RegistryStatus deleteRegistryKey(const std::string& key) {
    // The placeholder name "x" lets valuePath check the key alone; cutting the path at its last
    // '/' then yields the key's directory. An empty key is refused with InvalidName.
    const std::optional<std::string> path = valuePath(key, "x");
    if (!path) return RegistryStatus::InvalidName;
    return removeTree(path->substr(0, path->rfind('/'))) ? RegistryStatus::Ok
                                                         : RegistryStatus::Failed;
}

}  // namespace talvern::platform
