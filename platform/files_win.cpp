#include "files.h"

#include <windows.h>

#include <string>

namespace talvern::platform {

bool isFile(const std::string& path) {
    const DWORD attrs = GetFileAttributesA(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isDirectory(const std::string& path) {
    const DWORD attrs = GetFileAttributesA(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool deleteFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool deleteAtRestart(const std::string& path) {
    return MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

std::string textModeBytes(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || ((path[i] == '\\' || path[i] == '/') && i > 0 && path[i - 1] != ':')) {
            CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
        }
    }
    return isDirectory(path);
}

File::~File() { close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

File File::open(const std::string& path, Mode mode) {
    DWORD access = 0;
    DWORD disposition = 0;
    switch (mode) {
        case Mode::Read:
            access = GENERIC_READ;
            disposition = OPEN_EXISTING;
            break;
        case Mode::WriteInPlace:
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            break;
        case Mode::Append:
            access = FILE_APPEND_DATA;
            disposition = OPEN_ALWAYS;
            break;
    }
    File f;
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return f;
    // Only disk files: a pipe or device at the path could block or never end.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_BAD_FILE_TYPE);
        return f;
    }
    f.handle_ = h;
    return f;
}

File File::openShared(const std::string& path, bool create, std::string* refusal) {
    File f = open(path, create ? Mode::WriteInPlace : Mode::Read);
    if (!f.isOpen()) {
        const DWORD e = GetLastError();
        *refusal = e == ERROR_BAD_FILE_TYPE ? std::string("is not a regular file")
                                            : "cannot be opened (error " + std::to_string(e) + ")";
        SetLastError(e);
    }
    return f;
}

bool File::isOpen() const { return handle_ != nullptr; }

std::size_t File::read(void* buffer, std::size_t size) {
    std::size_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (handle_ != nullptr && done < size) {
        DWORD n = 0;
        if (!ReadFile(static_cast<HANDLE>(handle_), p + done, static_cast<DWORD>(size - done), &n,
                      nullptr) ||
            n == 0)
            break;
        done += n;
    }
    return done;
}

std::size_t File::write(const void* buffer, std::size_t size) {
    std::size_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (handle_ != nullptr && done < size) {
        DWORD n = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), p + done, static_cast<DWORD>(size - done), &n,
                       nullptr) ||
            n == 0)
            break;
        done += n;
    }
    return done;
}

// At an offset without moving the file pointer: a synchronous handle reads and
// writes at the OVERLAPPED offset, one call instead of a seek and a transfer.
std::size_t File::readAt(void* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (handle_ != nullptr && done < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD n = 0;
        if (!ReadFile(static_cast<HANDLE>(handle_), p + done, static_cast<DWORD>(size - done), &n, &at) || n == 0)
            break;
        done += n;
    }
    return done;
}

std::size_t File::writeAt(const void* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (handle_ != nullptr && done < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD n = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), p + done, static_cast<DWORD>(size - done), &n, &at) || n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t File::sizeIfAt(const std::string&) { return sizeIfLinked(); }

// GetFileInformationByHandle would also give the link count, but it asks for the
// volume as well, which under Wine costs milliseconds; FileStandardInfo is the
// one query that answers. A file deleted while others have it open stays, delete
// pending, until the last handle closes: such a handle is given up so the
// deletion can complete. (Wine keeps a deleted file open under its name until
// then and reports no pending delete; every process then goes on sharing that one
// file, which stays consistent.)
std::int64_t File::sizeIfLinked() const {
    FILE_STANDARD_INFO info{};
    if (handle_ == nullptr ||
        !GetFileInformationByHandleEx(static_cast<HANDLE>(handle_), FileStandardInfo, &info, sizeof(info)) ||
        info.NumberOfLinks == 0 || info.DeletePending) {
        return -1;
    }
    return static_cast<std::int64_t>(info.EndOfFile.QuadPart);
}

bool File::truncate(std::uint64_t size) {
    if (handle_ == nullptr) return false;
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(size);
    LARGE_INTEGER old{};
    LARGE_INTEGER zero{};
    SetFilePointerEx(static_cast<HANDLE>(handle_), zero, &old, FILE_CURRENT);
    const bool ok = SetFilePointerEx(static_cast<HANDLE>(handle_), pos, nullptr, FILE_BEGIN) &&
                    SetEndOfFile(static_cast<HANDLE>(handle_));
    SetFilePointerEx(static_cast<HANDLE>(handle_), old, nullptr, FILE_BEGIN);
    return ok;
}

std::int64_t File::size() const {
    LARGE_INTEGER s{};
    if (handle_ == nullptr || !GetFileSizeEx(static_cast<HANDLE>(handle_), &s)) return -1;
    return static_cast<std::int64_t>(s.QuadPart);
}

void File::close() {
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
}

}  // namespace talvern::platform
