// Switching one trigger line of one trigger bridge on or off. The register is
// written whole from its shadow byte with the one bit changed, so the other
// seven lines of the bridge keep their settings; the shadow takes the new byte
// once the register took it.
#include <algorithm>
#include <string>
#include <vector>

#include <talvern/bridge_registers.h>

#include "connections.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

// Bridge k (1..4) joins segments k and k+1, so the two bus numbers of a route
// add up to 2k+1; its registers are in talvern/bridge_registers.h. Only neighbouring segments have a bridge between them: buses 0 and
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
    return TALVERN_BRIDGE_DIRECTION_REGISTER(bridge);
}
std::int32_t enableRegister(int bridge) {
    return TALVERN_BRIDGE_ENABLE_REGISTER(bridge);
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
    // The caller has recorded the route; it reaches the cache file before any
    // register changes, so a process that dies from here on leaves a record
    // that claims at least what the bridge drives.
    if (!writeCache()) return -1;
    logLocked("setRoute()set triggerbridge ", bridge);
    const std::int8_t mask = lineMask(destLine);
    std::int8_t& direction = s.bridgeDirection[bridge - 1];
    std::int8_t& enable = s.bridgeEnable[bridge - 1];
    // Direction bit 1: the trigger flows from the higher-numbered segment down.
    // An upward route clears the bit rather than trusting it to be 0: a bit
    // left over by a failed write would otherwise turn the route around.
    std::int8_t newDirection = sourceBus >= destBus ? static_cast<std::int8_t>(direction | mask)
                                                    : static_cast<std::int8_t>(direction & ~mask);
    std::int8_t newEnable = static_cast<std::int8_t>(enable | mask);
    // A shadow takes a value only once the register took it.
    // The direction is in place before the line is driven; if it could not be
    // set, enabling the line would drive the trigger the wrong way.
    if (SMBusWrite(&newDirection, directionRegister(bridge)) != 0) return -1;
    direction = newDirection;
    if (SMBusWrite(&newEnable, enableRegister(bridge)) != 0) return -1;
    enable = newEnable;
    return 0;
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
    logLocked("clearRoute()clearing triggerbridge ", bridge);
    const std::int8_t mask = lineMask(destLine);
    std::int8_t& direction = s.bridgeDirection[bridge - 1];
    std::int8_t& enable = s.bridgeEnable[bridge - 1];
    std::int8_t newDirection = static_cast<std::int8_t>(direction & ~mask);
    std::int8_t newEnable = static_cast<std::int8_t>(enable & ~mask);
    // The line stops being driven before its direction changes: the other
    // order would drive a downward route upwards, for a moment or (when the
    // enable write fails) for good. A shadow takes a value only once the
    // register took it.
    if (SMBusWrite(&newEnable, enableRegister(bridge)) != 0) return -1;
    enable = newEnable;
    if (SMBusWrite(&newDirection, directionRegister(bridge)) == 0) direction = newDirection;
    return 0;
}

int drivingBridge(std::int32_t sourceBus, std::int32_t destBus, std::int32_t destLine) {
    const int bridge = bridgeForBuses(sourceBus, destBus);
    if (bridge == 0 || destLine < 0 || destLine > 7) return 0;
    const TriggerManagerState& s = state();
    const std::int8_t mask = lineMask(destLine);
    if ((s.bridgeEnable[bridge - 1] & mask) == 0) return 0;
    const bool down = (s.bridgeDirection[bridge - 1] & mask) != 0;
    return (down ? sourceBus > destBus : sourceBus < destBus) ? bridge : 0;
}

BusList drivingSources(std::int32_t destBus, std::int32_t destLine) {
    BusList sources;
    for (std::int32_t source : {destBus - 1, destBus + 1}) {
        if (drivingBridge(source, destBus, destLine) != 0) sources.push_back(source);
    }
    return sources;
}

bool bridgeLineInUse(std::int32_t sourceBus, std::int32_t destBus, std::int32_t destLine) {
    return drivingBridge(sourceBus, destBus, destLine) != 0 || drivingBridge(destBus, sourceBus, destLine) != 0;
}

void markDrivenLines() {
    TriggerManagerState& s = state();
    for (int bridge = 1; bridge <= kShadowedBridges; ++bridge) {
        for (std::int32_t line = 0; line < kLinesPerBus; ++line) {
            const std::int8_t mask = lineMask(line);
            if ((s.bridgeEnable[bridge - 1] & mask) == 0) continue;
            const bool down = (s.bridgeDirection[bridge - 1] & mask) != 0;
            const std::int32_t destBus = down ? bridge : bridge + 1;
            const std::int32_t sourceBus = down ? bridge + 1 : bridge;
            TriggerLineEntry& e = s.buses[destBus].lines[line];
            if (e.routed != 0) continue;  // a second bridge into the same line: one mark shows it
            e.routed = 1;
            e.routeSourceBus = static_cast<std::int8_t>(sourceBus);
            // The registers do not tell which source line feeds the bridge.
            e.routeSourceLine = static_cast<std::int8_t>(line);
        }
    }
}

}  // namespace talvern::trm
