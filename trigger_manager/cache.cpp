// The cache file: the byte image of the state record that every process reads
// at the start of a call and writes back after changing it.
#include <cstring>
#include <optional>
#include <string>

#include <talvern/bridge_registers.h>

#include "files.h"
#include "last_error.h"
#include "log.h"
#include "named_lock.h"
#include "paths.h"
#include "shared_file.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

// The state file stays open between calls, so a call reads and writes it in
// place without opening it by its path. Kept until the library is unloaded at
// run time: at process end calls may still come from static destructors.
//
// Beside it the process keeps the file's image as it last read or wrote it.
// A call skips the read when the named lock's change count is the one this
// process saw at that read or write (nobody wrote since), the kept file still
// has a name and its size, and the record was not changed since without being
// written (then it is put back from the image). Any doubt reads the file:
// count unknown, a file opened anew, a rebuild, a failed write.
// Writes compare the record with the image and write in place only the span
// from the first changed byte to the last, in one write: the file's bytes are
// those a whole-image write gives.
//
// Which file is the one at the path: before a skipped read the descriptor is
// asked (removed or renamed over: no links left); before a read the path is
// stat'ed as well, since a file renamed away, or linked elsewhere and unlinked
// at the path, keeps its link and only the path tells. The library never does
// either, and only root and the group can in the state's directory.
struct StateFile {
    std::string path;      // the state file's path for this call
    std::string keptPath;  // the path `file` was opened by
    platform::File file;
    bool writable = false;
    TriggerManagerState* image = nullptr;  // the file's bytes as last read or written
    bool imageValid = false;   // `image` holds them and the file has no other bytes
    bool imagePending = false; // the record holds them; copied to `image` before it changes
    std::optional<std::uint64_t> seenCount;  // the change count at that read or write
    bool othersWrote = false;  // the last read found the count raised by another process
    ~StateFile() { delete image; }
};

StateFile* g_stateFile = nullptr;
TriggerManagerState g_record{};
// The record may differ from the image: handed out for changing since the
// last read (state()).
bool g_recordChanged = false;

StateFile& stateFile() {
    if (g_stateFile == nullptr) g_stateFile = new StateFile();
    return *g_stateFile;
}

// The change count of the global lock in this hold; empty when unknown.
std::optional<std::uint64_t> changeCount() {
    if (common::globalMutex == nullptr) return std::nullopt;
    return common::globalMutex->changeCount();
}

void forgetImage(StateFile& f) {
    f.imageValid = false;
    f.imagePending = false;
    f.seenCount.reset();
}

// The kept file when it may serve this call (opened by today's path, still
// named, read/write when `write`), else null after closing it. `byPath`: also
// stat the path (see StateFile).
platform::File* keptFile(bool write, bool byPath, std::int64_t* size) {
    StateFile& f = stateFile();
    platform::assignFixedPath(platform::FixedPath::TriggerCache, &f.path);
    if (f.file.isOpen() && f.keptPath == f.path && (f.writable || !write)) {
        *size = byPath ? f.file.sizeIfAt(f.path) : f.file.sizeIfLinked();
        if (*size >= 0) return &f.file;
    }
    f.file.close();
    forgetImage(f);
    return nullptr;
}

void keep(platform::File&& file, bool writable) {
    StateFile& f = stateFile();
    f.file = std::move(file);
    f.keptPath = f.path;
    f.writable = writable;
    forgetImage(f);
}

bool rebuild() {
    parseSystemFile();
    // An incomplete description is not fatal: the register reads that follow
    // fail one by one and report why.
    if (!parseSystemFileE() || !setDllPath()) logLocked("readCache(): System Module init failed");
    cacheTrigegrState();
    // The bridges keep driving what they drove before the state was lost.
    markDrivenLines();
    const bool written = writeCache();
    // The next call reads what was written.
    stateFile().seenCount.reset();
    return written;
}

// The first byte where `a` and `b` differ, or `n`.
std::size_t firstDifference(const unsigned char* a, const unsigned char* b, std::size_t n) {
    constexpr std::size_t kChunk = 256;
    std::size_t i = 0;
    while (i + kChunk <= n && std::memcmp(a + i, b + i, kChunk) == 0) i += kChunk;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// One past the last byte where they differ, or 0.
std::size_t endOfDifference(const unsigned char* a, const unsigned char* b, std::size_t n) {
    constexpr std::size_t kChunk = 256;
    std::size_t i = n;
    while (i >= kChunk && std::memcmp(a + i - kChunk, b + i - kChunk, kChunk) == 0) i -= kChunk;
    while (i > 0 && a[i - 1] == b[i - 1]) --i;
    return i;
}

}  // namespace

TriggerManagerState& state() {
    StateFile* f = g_stateFile;
    if (f != nullptr && f->imagePending) {
        std::memcpy(f->image, &g_record, kStateSize);
        f->imagePending = false;
    }
    g_recordChanged = true;
    return g_record;
}

const TriggerManagerState& readState() { return g_record; }

bool readCache() {
    StateFile& f = stateFile();
    platform::assignFixedPath(platform::FixedPath::TriggerCache, &f.path);
    const std::optional<std::uint64_t> count = changeCount();
    if (count && f.seenCount == count && f.imageValid && f.file.isOpen() && f.keptPath == f.path &&
        f.file.sizeIfLinked() == static_cast<std::int64_t>(kStateSize)) {
        // Nobody wrote since this process last read or wrote the file.
        logLocked("readCache(): cache file exists: reading data");
        // Handed out for changing since: put back from the image (state()
        // copied the file's bytes there before handing the record out).
        if (g_recordChanged) std::memcpy(&g_record, f.image, kStateSize);
        g_recordChanged = false;
        logLocked("readCache(): cache successfully read");
        return true;
    }
    std::int64_t size = 0;
    platform::File* file = keptFile(false, true, &size);
    const std::string& path = f.path;
    if (file == nullptr) {
        std::string refusal;
        if (!platform::checkSharedDirectory(platform::SharedDirectory::State, &refusal)) {
            logLocked("readCache(): ERROR: cache file ", path, " refused: it ", refusal);
            return false;
        }
        if (!platform::isFile(path)) {
            logLocked("readCache(): cache file does not exist");
            return rebuild();
        }
        // A file that another user could have put there or could write is never
        // read: it would decide the state of every caller.
        platform::File opened = platform::File::openShared(path, false, &refusal);
        if (!opened.isOpen()) {
            logLocked("readCache(): ERROR: cache file ", path, " refused: it ", refusal);
            return false;
        }
        size = opened.size();
        keep(std::move(opened), false);
        file = &f.file;
    }
    logLocked("readCache(): cache file exists: reading data");
    const std::size_t n = file->readAt(&g_record, kStateSize, 0);
    g_recordChanged = false;
    if (n == kStateSize && isStateWellFormed(g_record)) {
        if (f.image == nullptr) f.image = new TriggerManagerState();
        // Another process wrote since this one last read or wrote: while others
        // write between this process's calls, keeping an image costs a copy and
        // a compare per call and saves no read, so this call writes whole and
        // keeps none. Once a read finds nobody wrote, the image is kept again.
        f.othersWrote = count && count != f.seenCount;
        // The image is copied only once the record is about to change.
        f.imagePending = !f.othersWrote;
        f.imageValid = !f.othersWrote && size == static_cast<std::int64_t>(kStateSize);
        f.seenCount = count;
        logLocked("readCache(): cache successfully read");
        return true;
    }
    forgetImage(f);
    logLocked("readCache(): WARNING: cache file is corrupted, re-initializing");
    return rebuild();
}

CacheImage readCacheImage(TriggerManagerState* into, std::string* path, std::string* why) {
    std::int64_t size = 0;
    platform::File* file = keptFile(false, true, &size);
    *path = stateFile().path;
    if (file == nullptr) {
        if (!platform::isFile(*path)) return CacheImage::Missing;
        std::string refusal;
        platform::File opened = platform::File::openShared(*path, false, &refusal);
        if (!opened.isOpen()) {
            *why = "it " + refusal;
            return CacheImage::Refused;
        }
        keep(std::move(opened), false);
        file = &stateFile().file;
    }
    const std::size_t n = file->readAt(into, kStateSize, 0);
    if (n != kStateSize) {
        *why = "it holds " + std::to_string(n) + " bytes, not " + std::to_string(kStateSize);
        return CacheImage::Corrupted;
    }
    if (!isStateWellFormed(*into)) {
        *why = into->magic != kStateMagic ? "it does not start with the state's magic number"
                                          : "it holds an index, flag or text out of range";
        return CacheImage::Corrupted;
    }
    return CacheImage::Valid;
}

bool writeCache() {
    // A lock file removed or replaced while this call held it no longer keeps
    // the next caller out: writing now could overwrite that caller's change.
    if (common::globalMutex != nullptr && common::globalMutex->lostWhileHeld()) {
        logLocked("writeCache(): ERROR: the lock file was removed or replaced while held: nothing written");
        throw CallRefused{};
    }
    std::int64_t size = 0;
    platform::File* file = keptFile(true, false, &size);
    StateFile& f = stateFile();
    const std::string& path = f.path;
    const bool existed = file != nullptr || platform::isFile(path);
    logLocked("writeCache(): writing data to cache file");
    if (file == nullptr) {
        std::string refusal;
        platform::File opened = platform::File::openShared(path, true, &refusal);
        if (!opened.isOpen()) {
            logLocked("writeCache(): ERROR while opening cache file: ", platform::lastErrorCode());
            logLocked("writeCache(): ERROR: cache file ", path, " refused: it ", refusal);
            return false;
        }
        size = opened.size();
        keep(std::move(opened), true);
        file = &f.file;
    }
    if (f.image == nullptr) f.image = new TriggerManagerState();
    if (f.imagePending) {  // not changed since it was read
        std::memcpy(f.image, &g_record, kStateSize);
        f.imagePending = false;
    }
    // The span that differs from the file's bytes; all of them when those are
    // not known.
    const auto* record = reinterpret_cast<const unsigned char*>(&g_record);
    std::size_t begin = 0, end = kStateSize;
    if (f.imageValid && size == static_cast<std::int64_t>(kStateSize)) {
        const auto* image = reinterpret_cast<const unsigned char*>(f.image);
        begin = firstDifference(record, image, kStateSize);
        end = begin == kStateSize ? begin : endOfDifference(record, image, kStateSize);
    }
    // Raised before the bytes change: a writer that dies part way has raised it.
    if (begin < end && common::globalMutex != nullptr) common::globalMutex->noteStateWritten();
    // Written in place, never truncated first, in one write: a writer that dies
    // part way leaves the old image or the new one, not an empty file. A longer
    // file is cut afterwards.
    if (begin < end && file->writeAt(record + begin, end - begin, begin) < end - begin) {
        logLocked("writeCache(): ERROR while writing to cache file");
        file->close();
        forgetImage(f);
        platform::deleteFile(path);
        return false;
    }
    if (size > static_cast<std::int64_t>(kStateSize)) file->truncate(kStateSize);
    const bool keepImage = f.imageValid || !f.othersWrote;
    if (keepImage) std::memcpy(reinterpret_cast<unsigned char*>(f.image) + begin, record + begin, end - begin);
    f.imageValid = keepImage;
    f.seenCount = changeCount();
    if (!existed) {
        logLocked("writeCache(): cache file just created: setting delete on reboot");
        platform::deleteAtRestart(path);
    }
    return true;
}

void closeStateFile() {
    delete g_stateFile;
    g_stateFile = nullptr;
}

void cacheTrigegrState() {
    TriggerManagerState& s = state();
    logLocked("cacheTrigegrState()");
    SMBusRead(&s.bridgeCount, TALVERN_BRIDGE_COUNT_REGISTER);
    if (SMBusRead(&s.bridgeCount, TALVERN_BRIDGE_COUNT_REGISTER) == 0) {
        logLocked("cacheTrigegrState(): trigger bridges present: ", s.bridgeCount);
    }
    // Shadow k holds bridge k+1.
    for (int k = 0; k < kShadowedBridges; ++k) SMBusRead(&s.bridgeDirection[k], TALVERN_BRIDGE_DIRECTION_REGISTER(k + 1));
    for (int k = 0; k < kShadowedBridges; ++k) SMBusRead(&s.bridgeEnable[k], TALVERN_BRIDGE_ENABLE_REGISTER(k + 1));
}

}  // namespace talvern::trm
