// The cache file: the byte image of the state record that every process reads
// at the start of a call and writes back after changing it.
#include <cstring>
#include <string>

#include "files.h"
#include "last_error.h"
#include "paths.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

std::string cachePath() { return platform::fixedPath(platform::FixedPath::TriggerCache); }

void rebuild() {
    parseSystemFile();
    // An incomplete description is not fatal: the register reads that follow
    // fail one by one and report why.
    if (!parseSystemFileE() || !setDllPath()) logLocked("readCache(): System Module init failed");
    cacheTrigegrState();
    // The bridges keep driving what they drove before the state was lost.
    markDrivenLines();
    writeCache();
}

}  // namespace

void readCache() {
    platform::File file = platform::File::open(cachePath(), platform::File::Mode::Read);
    if (!file.isOpen()) {
        logLocked("readCache(): cache file does not exist");
        rebuild();
        return;
    }
    logLocked("readCache(): cache file exists: reading data");
    TriggerManagerState& s = state();
    const std::size_t n = file.read(&s, kStateSize);
    file.close();
    if (n == kStateSize && isStateWellFormed(s)) {
        logLocked("readCache(): cache successfully read");
        return;
    }
    logLocked("readCache(): WARNING: cache file is corrupted, re-initializing");
    rebuild();
}

bool writeCache() {
    const std::string path = cachePath();
    const bool existed = platform::isFile(path);
    logLocked("writeCache(): writing data to cache file");
    // Written in place, never truncated first: a writer that dies part way
    // leaves the old image or the new one, not an empty file. A longer file is
    // cut afterwards.
    platform::File file = platform::File::open(path, platform::File::Mode::WriteInPlace);
    if (!file.isOpen()) {
        logLocked("writeCache(): ERROR while opening cache file: " + std::to_string(platform::lastErrorCode()));
        return false;
    }
    if (file.write(&state(), kStateSize) < kStateSize) {
        logLocked("writeCache(): ERROR while writing to cache file");
        file.close();
        platform::deleteFile(path);
        return false;
    }
    if (file.size() > static_cast<std::int64_t>(kStateSize)) file.truncate(kStateSize);
    // Every user's programs share this one state.
    if (!existed) file.shareWithAllUsers();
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
