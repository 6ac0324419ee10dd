// TALVERN_ChassisTrig_GetState: the whole trigger state handed out in one
// piece, for pxictl, the Python package and any program that wants to look
// without taking part.
#include <cstring>
#include <string>

#include "connections.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

// A NUL-terminated copy, cut to fit.
template <std::size_t N>
void copyText(char (&to)[N], const char* from) {
    const std::size_t n = ::strnlen(from, N - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Fills everything after the header; `image` is a valid state or null (empty tables).
void fill(TALVERN_TriggerState& out, const TriggerManagerState* image) {
    for (std::int32_t& client : out.sessionClient) client = -1;
    for (int b = 0; b < kBusCount; ++b) {
        TALVERN_TriggerBusState& bus = out.buses[b];
        bus.bridgeToNext = b + 1 < kBusCount ? bridgeForBuses(b, b + 1) : 0;
        for (TALVERN_TriggerLineState& line : bus.lines) {
            line.owner = line.routeSourceBus = line.routeSourceLine = -1;
        }
    }
    if (image == nullptr) return;
    const TriggerManagerState& s = *image;
    static_assert(sizeof(out.clientLabels) == sizeof(s.clients));
    std::memcpy(out.clientLabels, s.clients, sizeof(out.clientLabels));
    for (int i = 0; i < kSessionCount; ++i) {
        if (s.sessions[i].inUse != 0) out.sessionClient[i] = s.sessions[i].client;
    }
    for (int b = 0; b < kBusCount; ++b) {
        TALVERN_TriggerBusState& bus = out.buses[b];
        bus.valid = s.buses[b].valid;
        for (int l = 0; l < kLinesPerBus; ++l) {
            const TriggerLineEntry& e = s.buses[b].lines[l];
            TALVERN_TriggerLineState& line = bus.lines[l];
            line.reserved = e.reserved;
            line.routed = e.routed;
            line.intermediate = isIntermediateLine(s, b, l) ? 1 : 0;
            if (e.reserved != 0) line.owner = e.owner;
            if (e.routed != 0) {
                line.routeSourceBus = e.routeSourceBus;
                line.routeSourceLine = e.routeSourceLine;
                line.routeBridge = bridgeForBuses(e.routeSourceBus, b);
            }
        }
    }
    for (int r = 0; r < kBridgeRecordCount; ++r) {
        out.bridgeRecords[r].sourceBus = s.bridges[r].sourceBus;
        out.bridgeRecords[r].destBus = s.bridges[r].destinationBus;
        std::memcpy(out.bridgeRecords[r].lineMap, s.bridges[r].lineMap, sizeof(s.bridges[r].lineMap));
    }
    out.bridgeCount = s.bridgeCount;
    for (int k = 0; k < kShadowedBridges; ++k) {
        out.bridgeDirection[k] = static_cast<std::uint8_t>(s.bridgeDirection[k]);
        out.bridgeEnable[k] = static_cast<std::uint8_t>(s.bridgeEnable[k]);
    }
    copyText(out.systemModuleVendor, s.systemModuleVendor);
    copyText(out.systemModuleModel, s.systemModuleModel);
    copyText(out.systemModuleAddressInfo, s.systemModuleAddressInfo);
}

// FNV-1a over everything after the hash: the whole snapshot apart from its header.
std::uint64_t contentHash(const TALVERN_TriggerState& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = offsetof(TALVERN_TriggerState, origin); i < sizeof(out); ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    return hash;
}

std::int32_t getState(TALVERN_TriggerState* out) {
    if (out == nullptr || out->size < sizeof(TALVERN_TriggerState)) return TRM_ERROR_INVALID_PARAMETER;
    // No entry line: a live view asks several times a second.
    CallFrame frame("TALVERN_ChassisTrig_GetState", nullptr, FrameAccess::Look);
    // Not the process's record: that one is the image of the last call that
    // worked on the state. Used only while the frame holds the mutex.
    static TriggerManagerState image;
    std::string path, why;
    const CacheImage read = readCacheImage(&image, &path, &why);
    const std::uint32_t size = out->size;
    std::memset(out, 0, sizeof(TALVERN_TriggerState));
    out->size = size;
    out->version = TALVERN_TRIG_STATE_VERSION;
    switch (read) {
        case CacheImage::Valid: out->origin = TALVERN_TRIG_STATE_CURRENT; break;
        case CacheImage::Missing:
            out->origin = TALVERN_TRIG_STATE_MISSING;
            why = "cache file does not exist";
            break;
        case CacheImage::Corrupted: out->origin = TALVERN_TRIG_STATE_CORRUPTED; break;
        case CacheImage::Refused: out->origin = TALVERN_TRIG_STATE_REFUSED; break;
    }
    out->previousHolderDied = frame.previousHolderDied() ? 1 : 0;
    copyText(out->reason, why.c_str());
    copyText(out->stateFile, path.c_str());
    fill(*out, read == CacheImage::Valid ? &image : nullptr);
    out->changeHash = contentHash(*out);
    return TRM_SUCCESS;
}

}  // namespace

}  // namespace talvern::trm

extern "C" TALVERN_TRM_API int32_t TALVERN_ChassisTrig_GetState(TALVERN_TriggerState* state) {
    return talvern::trm::guardedExport([&] { return talvern::trm::getState(state); });
}
