// Switching one trigger line of one trigger bridge on or off. The shadow bytes
// in the record change first and are then written whole, so the other seven
// lines of the bridge keep their settings.
#include <string>

#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

// Bridge k (1..4) joins segments k and k+1, so the two bus numbers of a route
// add up to 2k+1; its direction register is 0x34 + 2k, its enable register 0x33 + 2k.
int bridgeForBuses(std::int32_t sourceBus, std::int32_t destBus) {
    switch (static_cast<std::int64_t>(sourceBus) + destBus) {
        case 3: return 1;
        case 5: return 2;
        case 7: return 3;
        case 9: return 4;
        default: return 0;
    }
}

std::int32_t directionRegister(int bridge) { return 0x34 + 2 * bridge; }
std::int32_t enableRegister(int bridge) { return 0x33 + 2 * bridge; }

std::int8_t lineMask(std::int32_t line) { return static_cast<std::int8_t>(1u << line); }

}  // namespace

std::int32_t setRoute(std::int32_t sourceBus, std::int32_t destBus, std::int32_t destLine) {
    TriggerManagerState& s = state();
    logLocked("setRoute()");
    if (s.bridgeCount == 0) {
        logLocked("setRoute()no trigger bridges present");
        return -1;
    }
    const int bridge = bridgeForBuses(sourceBus, destBus);
    // Callers validate lines; a line outside the byte has no bit to set.
    if (bridge == 0 || destLine < 0 || destLine > 7) return 0;
    logLocked("setRoute()set triggerbridge " + std::to_string(bridge));
    const std::int8_t mask = lineMask(destLine);
    std::int8_t& direction = s.bridgeDirection[bridge - 1];
    std::int8_t& enable = s.bridgeEnable[bridge - 1];
    // Direction bit 1: the trigger flows from the higher-numbered segment down.
    if (sourceBus >= destBus) direction = static_cast<std::int8_t>(direction | mask);
    enable = static_cast<std::int8_t>(enable | mask);
    SMBusWrite(&direction, directionRegister(bridge));
    return SMBusWrite(&enable, enableRegister(bridge));
}

std::int32_t clearRoute(std::int32_t sourceBus, std::int32_t destBus, std::int32_t destLine) {
    TriggerManagerState& s = state();
    logLocked("clearRoute()");
    if (s.bridgeCount == 0) {
        logLocked("clearRoute()no trigger bridges present");
        return -1;
    }
    const int bridge = bridgeForBuses(sourceBus, destBus);
    if (bridge == 0 || destLine < 0 || destLine > 7) return 0;
    logLocked("clearRoute()clearing triggerbridge " + std::to_string(bridge));
    const std::int8_t mask = lineMask(destLine);
    std::int8_t& direction = s.bridgeDirection[bridge - 1];
    std::int8_t& enable = s.bridgeEnable[bridge - 1];
    direction = static_cast<std::int8_t>(direction & ~mask);
    enable = static_cast<std::int8_t>(enable & ~mask);
    SMBusWrite(&direction, directionRegister(bridge));
    return SMBusWrite(&enable, enableRegister(bridge));
}

}  // namespace talvern::trm
