#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

File File::open(const std::string& path, Mode mode) {
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::WriteInPlace: flags |= O_RDWR | O_CREAT; break;
        case Mode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    File f;
    do {
        f.fd_ = ::open(path.c_str(), flags, 0666);
    } while (f.fd_ < 0 && errno == EINTR);
    // A directory opens read-only here but not on Windows; refuse it as Windows
    // does, so that callers report it as a file they cannot open.
    struct stat st {};
    if (f.fd_ >= 0 && ::fstat(f.fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        f.close();
        errno = EISDIR;
    }
    return f;
}

bool File::isOpen() const { return fd_ >= 0; }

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

void File::shareWithAllUsers() {
    if (fd_ >= 0) ::fchmod(fd_, 0666);
}

std::int64_t File::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

void File::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace talvern::platform
