// The cache file: the byte image of the state record that every process reads
// at the start of a call and writes back after changing it.
#include <cstring>
#include <string>

#include "files.h"
#include "last_error.h"
#include "log.h"
#include "named_lock.h"
#include "paths.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

std::string cachePath() { return platform::fixedPath(platform::FixedPath::TriggerCache); }

bool rebuild() {
    parseSystemFile();
    // An incomplete description is not fatal: the register reads that follow
    // fail one by one and report why.
    if (!parseSystemFileE() || !setDllPath()) logLocked("readCache(): System Module init failed");
    cacheTrigegrState();
    return writeCache();
}

}  // namespace

bool readCache() {
    const std::string path = cachePath();
    if (!platform::isFile(path)) {
        logLocked("readCache(): cache file does not exist");
        return rebuild();
    }
    // A file that another user could have put there or could write is never
    // read: it would decide the state of every caller.
    std::string refusal;
    platform::File file = platform::File::openShared(path, false, &refusal);
    if (!file.isOpen()) {
        logLocked("readCache(): ERROR: cache file " + path + " refused: it " + refusal);
        return false;
    }
    logLocked("readCache(): cache file exists: reading data");
    TriggerManagerState& s = state();
    const std::size_t n = file.read(&s, kStateSize);
    file.close();
    if (n == kStateSize && isStateWellFormed(s)) {
        logLocked("readCache(): cache successfully read");
        return true;
    }
    logLocked("readCache(): WARNING: cache file is corrupted, re-initializing");
    return rebuild();
}

bool writeCache() {
    const std::string path = cachePath();
    // A lock file removed or replaced while this call held it no longer keeps
    // the next caller out: writing now could overwrite that caller's change.
    if (common::globalMutex != nullptr && common::globalMutex->lostWhileHeld()) {
        logLocked("writeCache(): ERROR: the lock file was removed or replaced while held: nothing written");
        throw CallRefused{};
    }
    const bool existed = platform::isFile(path);
    logLocked("writeCache(): writing data to cache file");
    // Written in place, never truncated first: a writer that dies part way
    // leaves the old image or the new one, not an empty file. A longer file is
    // cut afterwards.
    std::string refusal;
    platform::File file = platform::File::openShared(path, true, &refusal);
    if (!file.isOpen()) {
        logLocked("writeCache(): ERROR while opening cache file: " + std::to_string(platform::lastErrorCode()));
        logLocked("writeCache(): ERROR: cache file " + path + " refused: it " + refusal);
        return false;
    }
    if (file.write(&state(), kStateSize) < kStateSize) {
        logLocked("writeCache(): ERROR while writing to cache file");
        file.close();
        platform::deleteFile(path);
        return false;
    }
    if (file.size() > static_cast<std::int64_t>(kStateSize)) file.truncate(kStateSize);
    file.close();
    if (!existed) {
        logLocked("writeCache(): cache file just created: setting delete on reboot");
        platform::deleteAtRestart(path);
    }
    return true;
}

void cacheTrigegrState() {
    TriggerManagerState& s = state();
    logLocked("cacheTrigegrState()");
    SMBusRead(&s.bridgeCount, 0x34);
    if (SMBusRead(&s.bridgeCount, 0x34) == 0) {
        logLocked("cacheTrigegrState(): trigger bridges present: " + std::to_string(s.bridgeCount));
    }
    static constexpr std::int32_t kDirectionRegisters[kShadowedBridges] = {0x36, 0x38, 0x3A, 0x3C};
    static constexpr std::int32_t kEnableRegisters[kShadowedBridges] = {0x35, 0x37, 0x39, 0x3B};
    for (int k = 0; k < kShadowedBridges; ++k) SMBusRead(&s.bridgeDirection[k], kDirectionRegisters[k]);
    for (int k = 0; k < kShadowedBridges; ++k) SMBusRead(&s.bridgeEnable[k], kEnableRegisters[k]);
}

}  // namespace talvern::trm
