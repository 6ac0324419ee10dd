// Where a chassis picture comes from: the trigger manager's public read of the
// whole state (TALVERN_ChassisTrig_GetState), turned into the view model. The
// library stays loaded between pictures, so that `watch` costs one call a poll.
#include <memory>

#include "chassis_picture.h"
#include "cli.h"

namespace pxictl {

// Every field is reset first, so a picture reused across `watch` polls never keeps an earlier
// poll's owners, routes or refusal when this call returns early.
void readChassisPicture(ChassisPicture* picture) {
    ChassisPicture& p = *picture;
    p.state = ChassisPicture::State::Missing;
    p.refusal.clear();
    p.clients.clear();
    p.sessions.clear();
    p.buses.clear();
    p.bridges.clear();
    p.reportedBridges = 0;
    p.stateFile.clear();

    // These function-local statics load the library and look up the entry point once per process.
    // If that load fails, getState stays null for every later call, and each call then ends in the
    // refusal branch.
    static TriggerManager trm;
    static bool loaded = trm.load();
    static auto getState =
        loaded ? trm.entry<TALVERN_ChassisTrig_GetState_Fn>("TALVERN_ChassisTrig_GetState") : nullptr;
    static auto snapshot = std::make_unique<TALVERN_TriggerState>();  // 72 KB: not on the stack
    TALVERN_TriggerState& s = *snapshot;
    s.size = sizeof(s);
    // A missing entry point is reported as TRM_ERROR_FAILED, so a library that cannot be loaded
    // shows as a refused picture rather than an empty one.
    const std::int32_t status = getState != nullptr ? getState(&s) : TRM_ERROR_FAILED;
    if (status != TRM_SUCCESS) {
        p.state = ChassisPicture::State::Refused;
        p.refusal = "could not be read (" + statusName(status) + "): the trigger manager's log says why";
        return;
    }
    p.stateFile = s.stateFile;
    switch (s.origin) {
        case TALVERN_TRIG_STATE_CURRENT: p.state = ChassisPicture::State::Valid; break;
        case TALVERN_TRIG_STATE_MISSING: p.state = ChassisPicture::State::Missing; return;
        case TALVERN_TRIG_STATE_REFUSED: {
            p.state = ChassisPicture::State::Refused;
            const std::string reason = s.reason;
            // A reason that begins with "it " loses those three characters, because pictureSvg
            // writes its own "it " before the refusal: "it is a symbolic link" is stored as "is a
            // symbolic link".
            p.refusal = reason.rfind("it ", 0) == 0 ? reason.substr(3) : reason;
            return;
        }
        // Any origin outside the three known values counts as corrupted, and nothing else is
        // copied.
        default: p.state = ChassisPicture::State::Corrupted; return;
    }

    // Only client slots with a non-empty label are listed. Sessions with a negative client index
    // are skipped.
    for (int i = 0; i < TALVERN_TRIG_CLIENT_COUNT; ++i) {
        if (s.clientLabels[i][0] != '\0') p.clients.push_back({i, clientLabel(s, i)});
    }
    for (int i = 0; i < TALVERN_TRIG_SESSION_COUNT; ++i) {
        if (s.sessionClient[i] >= 0) p.sessions.push_back({i, s.sessionClient[i], clientLabel(s, s.sessionClient[i])});
    }
    for (int b = 0; b < TALVERN_TRIG_BUS_COUNT; ++b) {
        if (s.buses[b].valid == 0) continue;
        PictureBus bus;
        bus.number = b;
        // The smaller of the library's line count and kPictureLines bounds the copy, so neither
        // array is overrun.
        for (int l = 0; l < TALVERN_TRIG_LINE_COUNT && l < kPictureLines; ++l) {
            const TALVERN_TriggerLineState& e = s.buses[b].lines[l];
            PictureLine& line = bus.lines[l];
            if (e.reserved != 0) {
                line.owner = clientLabel(s, e.owner);
                line.ownerClient = e.owner;
            }
            if (e.routed != 0) {
                line.routed = true;
                line.sourceBus = e.routeSourceBus;
                line.sourceLine = e.routeSourceLine;
                line.bridge = e.routeBridge;
            }
            line.intermediate = e.intermediate != 0;
        }
        p.buses.push_back(bus);
    }
    // Bridge numbers are 1-based: register k is bridge k + 1. Every register is listed whatever
    // bridgeCount says, and that count is kept apart in reportedBridges.
    for (int k = 0; k < TALVERN_TRIG_BRIDGE_REGISTER_COUNT; ++k) {
        p.bridges.push_back({k + 1, s.bridgeDirection[k], s.bridgeEnable[k]});
    }
    p.reportedBridges = s.bridgeCount;
}

}  // namespace pxictl
