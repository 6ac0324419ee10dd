// The cache file: the byte image of the state record that every process reads
// at the start of a call and writes back after changing it.
#include <cstring>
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
// place without opening it by its path. Before each use the kept file is asked
// whether it is still the file at the path (sizeIfAt): one removed, or replaced
// by another, is dropped and the file at the path opened (and checked as a
// shared file) again, which also rebuilds a removed state. Kept
// until the library is unloaded at run time: at process end calls may still
// come from static destructors.
// Windows: a handle cannot tell cheaply that the file at the path was deleted or
// replaced, and an open one would keep others from deleting it, so none is kept.
#if defined(_WIN32)
constexpr bool kKeepOpen = false;
#else
constexpr bool kKeepOpen = true;
#endif

struct StateFile {
    std::string path;      // the state file's path for this call
    std::string keptPath;  // the path `file` was opened by
    platform::File file;
    bool writable = false;
};

StateFile* g_stateFile = nullptr;

StateFile& stateFile() {
    if (g_stateFile == nullptr) g_stateFile = new StateFile();
    return *g_stateFile;
}

// The kept file when it may serve this call (opened by today's path, still
// named, read/write when `write`), else null after closing it.
platform::File* keptFile(bool write, std::int64_t* size) {
    StateFile& f = stateFile();
    platform::assignFixedPath(platform::FixedPath::TriggerCache, &f.path);
    if (f.file.isOpen() && f.keptPath == f.path && (f.writable || !write)) {
        *size = f.file.sizeIfAt(f.path);
        if (*size >= 0) return &f.file;
    }
    f.file.close();
    return nullptr;
}

void keep(platform::File&& file, bool writable) {
    StateFile& f = stateFile();
    f.file = std::move(file);
    f.keptPath = f.path;
    f.writable = writable;
}

bool rebuild() {
    parseSystemFile();
    // An incomplete description is not fatal: the register reads that follow
    // fail one by one and report why.
    if (!parseSystemFileE() || !setDllPath()) logLocked("readCache(): System Module init failed");
    cacheTrigegrState();
    // The bridges keep driving what they drove before the state was lost.
    markDrivenLines();
    return writeCache();
}

}  // namespace

bool readCache() {
    std::int64_t size = 0;
    platform::File* file = keptFile(false, &size);
    const std::string& path = stateFile().path;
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
        keep(std::move(opened), false);
        file = &stateFile().file;
    }
    logLocked("readCache(): cache file exists: reading data");
    TriggerManagerState& s = state();
    const std::size_t n = file->readAt(&s, kStateSize, 0);
    if (!kKeepOpen) file->close();
    if (n == kStateSize && isStateWellFormed(s)) {
        logLocked("readCache(): cache successfully read");
        return true;
    }
    logLocked("readCache(): WARNING: cache file is corrupted, re-initializing");
    return rebuild();
}

CacheImage readCacheImage(TriggerManagerState* into, std::string* path, std::string* why) {
    std::int64_t size = 0;
    platform::File* file = keptFile(false, &size);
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
    if (!kKeepOpen) file->close();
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
    platform::File* file = keptFile(true, &size);
    const std::string& path = stateFile().path;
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
        file = &stateFile().file;
    }
    // Written in place, never truncated first: a writer that dies part way
    // leaves the old image or the new one, not an empty file. A longer file is
    // cut afterwards.
    if (file->writeAt(&state(), kStateSize, 0) < kStateSize) {
        logLocked("writeCache(): ERROR while writing to cache file");
        file->close();
        platform::deleteFile(path);
        return false;
    }
    if (size > static_cast<std::int64_t>(kStateSize)) file->truncate(kStateSize);
    if (!kKeepOpen) file->close();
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
