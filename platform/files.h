// File facilities: existence tests, deletion, delete-at-restart, and a small
// owner for an open file.
//
// Files in world-writable places (the logs in /tmp) are opened without following
// symbolic links, so another user cannot redirect a write. No open ever blocks
// and only regular files are read or written: a FIFO or device that another
// user put at a fixed path is refused, never waited on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvern::platform {

// True when `path` exists and is not a directory.
bool isFile(const std::string& path);
// True when `path` exists and is a directory.
bool isDirectory(const std::string& path);
// Deletes a file; false when it could not be deleted.
bool deleteFile(const std::string& path);
// Registers `path` for deletion at the next restart of the machine. On Linux the
// cache lives on tmpfs, which a restart clears anyway, so this only reports true.
bool deleteAtRestart(const std::string& path);
// The bytes that a stream opened in text mode writes for `text`: on Windows each
// line feed becomes CR LF; elsewhere the text is unchanged.
std::string textModeBytes(const std::string& text);
// Creates a directory and its parents (used by tools and tests, not the libraries).
bool makeDirectories(const std::string& path);

// One open file; closed when the owner goes away.
class File {
public:
    enum class Mode {
        Read,         // existing file, read only
        WriteInPlace, // read/write, created when missing, never truncated on open
        Append,       // write at the end, created when missing
    };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Opens `path`; on failure isOpen() is false and lastErrorCode() tells why.
    // Only a regular file is opened, in any mode, and the open never blocks
    // (Linux: O_NONBLOCK, then S_ISREG; Windows: GetFileType is FILE_TYPE_DISK).
    static File open(const std::string& path, Mode mode);

    // Opens a file that processes of several users share (`create`: read/write,
    // created when missing; else read only), such as the trigger state: see openSharedFileFd in
    // shared_file.h for what is trusted. On refusal isOpen() is false and
    // `*refusal` says why in words that name no path.
    static File openShared(const std::string& path, bool create, std::string* refusal);

    bool isOpen() const;
    // Reads up to `size` bytes from the current position; returns the count read.
    std::size_t read(void* buffer, std::size_t size);
    // Writes `size` bytes at the current position; returns the count written.
    std::size_t write(const void* buffer, std::size_t size);
    // Reads the rest of the file into `text`, at most `limit` bytes; false when
    // the file holds more (`text` then has its first `limit` bytes).
    bool readAll(std::string* text, std::size_t limit);
    // Cuts the file to `size` bytes.
    bool truncate(std::uint64_t size);
    // Current size of the file, or -1.
    std::int64_t size() const;
    // Read and write at `offset` without moving the position (Linux: pread,
    // pwrite); the count done.
    std::size_t readAt(void* buffer, std::size_t size, std::uint64_t offset);
    std::size_t writeAt(const void* buffer, std::size_t size, std::uint64_t offset);
    // The size of a file that may stay open across calls, or -1 when it must be
    // opened again by `path`. Linux: the file at `path` is no longer this one
    // (removed, or another put in its place; one stat of the path). Windows: as
    // sizeIfLinked(); a handle cannot name the path it was opened by.
    std::int64_t sizeIfAt(const std::string& path);
    // The size of an open file, or -1 when it has no name left: removed, or
    // replaced by another renamed over it. Asks the descriptor only (Linux:
    // fstat, st_nlink == 0; Windows: FileStandardInfo, no links or delete
    // pending), so a file that was renamed away, or linked elsewhere and then
    // removed from `path`, still counts as linked: only sizeIfAt() can tell.
    std::int64_t sizeIfLinked() const;
    void close();

private:
#if defined(_WIN32)
    void* handle_ = nullptr;  // HANDLE; null when closed
#else
    int fd_ = -1;
    bool identified_ = false;  // device_ and inode_ are fd_'s
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
#endif
};

}  // namespace talvern::platform
