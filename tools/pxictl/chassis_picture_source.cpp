// Where a chassis picture comes from: the same read of the trigger cache file
// that `pxictl show` makes (under the global mutex, checked like the library
// checks it), turned into the view model. Kept apart so that the source can
// change without touching the drawings.
#include <algorithm>

#include "chassis_picture.h"
#include "connections.h"
#include "files.h"
#include "named_lock.h"
#include "paths.h"
#include "route_view.h"
#include "trigger_manager_state.h"

namespace pxictl {

void readChassisPicture(ChassisPicture* picture) {
    namespace trm = talvern::trm;
    namespace platform = talvern::platform;
    ChassisPicture& p = *picture;
    p.state = ChassisPicture::State::Missing;
    p.refusal.clear();
    p.clients.clear();
    p.sessions.clear();
    p.buses.clear();
    p.bridges.clear();
    p.reportedBridges = 0;
    p.stateFile = platform::fixedPath(platform::FixedPath::TriggerCache);

    static trm::TriggerManagerState s;  // 74 KB: not on the stack
    {
        platform::LockCreateFailure failure;
        std::uint32_t error = 0;
        auto lock = platform::NamedLock::createOrOpen("Global\\TRM_Mutex", &failure, &error);
        if (lock) lock->wait();
        platform::File file;
        if (platform::isFile(p.stateFile)) {
            file = platform::File::openShared(p.stateFile, false, &p.refusal);
            if (!file.isOpen()) p.state = ChassisPicture::State::Refused;
        }
        if (file.isOpen()) {
            const std::size_t n = file.read(&s, sizeof(s));
            p.state = (n == sizeof(s) && trm::isStateWellFormed(s)) ? ChassisPicture::State::Valid
                                                                    : ChassisPicture::State::Corrupted;
        }
        file.close();
        if (lock) lock->release();
    }
    if (p.state != ChassisPicture::State::Valid) return;

    auto label = [&](std::int32_t client) -> std::string {
        return client >= 0 && client < trm::kClientCount ? s.clients[client].label : "?";
    };
    for (int i = 0; i < trm::kClientCount; ++i) {
        if (s.clients[i].label[0] != '\0') p.clients.push_back({i, s.clients[i].label});
    }
    for (int i = 0; i < trm::kSessionCount; ++i) {
        if (s.sessions[i].inUse != 0) p.sessions.push_back({i, s.sessions[i].client, label(s.sessions[i].client)});
    }
    for (int b = 0; b < trm::kBusCount; ++b) {
        if (s.buses[b].valid == 0) continue;
        PictureBus bus;
        bus.number = b;
        for (int l = 0; l < std::min(trm::kLinesPerBus, kPictureLines); ++l) {
            const trm::TriggerLineEntry& e = s.buses[b].lines[l];
            PictureLine& line = bus.lines[l];
            if (e.reserved != 0) {
                line.owner = label(e.owner);
                line.ownerClient = e.owner;
            }
            if (e.routed != 0) {
                line.routed = true;
                line.sourceBus = e.routeSourceBus;
                line.sourceLine = e.routeSourceLine;
                line.bridge = bridgeBetween(e.routeSourceBus, b);
            }
            line.intermediate = trm::isIntermediateLine(s, b, l);
        }
        p.buses.push_back(bus);
    }
    for (int k = 0; k < trm::kShadowedBridges; ++k) {
        p.bridges.push_back({k + 1, static_cast<std::uint8_t>(s.bridgeDirection[k]),
                             static_cast<std::uint8_t>(s.bridgeEnable[k])});
    }
    p.reportedBridges = s.bridgeCount;
}

}  // namespace pxictl
