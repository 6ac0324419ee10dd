// Switching one trigger line of one trigger bridge on or off. The shadow bytes
// in the record change first and are then written whole, so the other seven
// lines of the bridge keep their settings.
#include <algorithm>
#include <string>

#include "connections.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

// Bridge k (1..4) joins segments k and k+1, so the two bus numbers of a route
// add up to 2k+1; its direction register is 0x34 + 2k, its enable register
// 0x33 + 2k. Only neighbouring segments have a bridge between them: buses 0 and
// 3 also add up to 3, but bridge 1 does not join them.
int bridgeForBuses(std::int32_t sourceBus, std::int32_t destBus) {
    const std::int64_t low = std::min(sourceBus, destBus);
    const std::int64_t high = std::max(sourceBus, destBus);
    if (high - low != 1) return 0;
    switch (low + high) {
        case 3:
            return 1;
        case 5:
            return 2;
        case 7:
            return 3;
        case 9:
            return 4;
        default:
            return 0;
    }
}

namespace {

std::int32_t directionRegister(int bridge) {
    return 0x34 + 2 * bridge;
}
std::int32_t enableRegister(int bridge) {
    return 0x33 + 2 * bridge;
}

std::int8_t lineMask(std::int32_t line) {
    return static_cast<std::int8_t>(1u << line);
}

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
    // An upward route clears the bit rather than trusting it to be 0: a bit
    // left over by a failed write would otherwise turn the route around.
    if (sourceBus >= destBus) {
        direction = static_cast<std::int8_t>(direction | mask);
    } else {
        direction = static_cast<std::int8_t>(direction & ~mask);
    }
    enable = static_cast<std::int8_t>(enable | mask);
    // The direction is in place before the line is driven; if it could not be
    // set, enabling the line would drive the trigger the wrong way.
    if (SMBusWrite(&direction, directionRegister(bridge)) != 0) return -1;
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
    // The line stops being driven before its direction changes: the other
    // order would drive a downward route upwards, for a moment or (when the
    // enable write fails) for good.
    if (SMBusWrite(&enable, enableRegister(bridge)) != 0) return -1;
    SMBusWrite(&direction, directionRegister(bridge));
    return 0;
}

}  // namespace talvern::trm
