// Switching one trigger line of one trigger bridge on or off. The register is
// written whole from its shadow byte with the one bit changed, so the other
// seven lines of the bridge keep their settings; the shadow takes the new byte
// once the register took it.
#include <algorithm>
#include <string>
#include <vector>

#include <talvern/bridge_registers.h>

#include "connections.h"
#include "log.h"
#include "named_lock.h"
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

namespace {

unsigned byteValue(std::int8_t value) {
    return static_cast<std::uint8_t>(value);
}

// One register write of a bridge. The global mutex must still keep everybody
// else out: when it no longer does (its lock file was removed or replaced), a
// newcomer may be programming the same bridge, so nothing more is written and
// the call ends (the state is not written either; the next caller finds the
// records and the shadows disagreeing and reads the bridges back).
int writeRegister(const char* routine, std::int8_t value, std::int32_t reg) {
    if (common::globalMutex != nullptr && common::globalMutex->lostWhileHeld()) {
        logLocked(routine, "(): ERROR: the global mutex no longer keeps others out: register ", reg, " not written, the call stops");
        throw CallRefused{};
    }
    return SMBusWrite(&value, reg);
}

// Reads one register back and compares it with what was written to it.
bool registerHolds(const char* routine, std::int32_t reg, std::int8_t written) {
    std::int8_t read = 0;
    if (SMBusRead(&read, reg) != 0) {
        logLocked(routine, "(): ERROR: register ", reg, " written ", byteValue(written), ", read back failed");
        return false;
    }
    if (read != written) {
        logLocked(routine, "(): ERROR: register ", reg, " written ", byteValue(written), ", read back ", byteValue(read));
        return false;
    }
    return true;
}

// Reads both registers of a bridge into its shadows; a shadow whose read fails
// keeps its byte. True when both were read.
bool readBridge(int bridge) {
    TriggerManagerState& s = state();
    const bool direction = SMBusRead(&s.bridgeDirection[bridge - 1], directionRegister(bridge)) == 0;
    const bool enable = SMBusRead(&s.bridgeEnable[bridge - 1], enableRegister(bridge)) == 0;
    return direction && enable;
}

// Programs a bridge with a new direction and enable byte (the enable register
// first when `enableFirst`), stopping at the first write that fails, and reads
// both registers back. The shadows take the new bytes only when both registers
// hold them. Otherwise the bridge's bytes from before are written back, in the
// opposite order, and the shadows read from the registers again: false.
bool programBridge(const char* routine, int bridge, std::int8_t direction, std::int8_t enable,
                   bool enableFirst) {
    TriggerManagerState& s = state();
    struct Write {
        std::int32_t reg;
        std::int8_t value;
        std::int8_t before;
    };
    Write writes[2] = {{directionRegister(bridge), direction, s.bridgeDirection[bridge - 1]},
                       {enableRegister(bridge), enable, s.bridgeEnable[bridge - 1]}};
    if (enableFirst) std::swap(writes[0], writes[1]);
    bool ok = true;
    for (const Write& w : writes) {
        if (writeRegister(routine, w.value, w.reg) != 0) {
            ok = false;
            break;
        }
    }
    if (ok) {
        for (const Write& w : writes) ok = registerHolds(routine, w.reg, w.value) && ok;
    }
    if (ok) {
        s.bridgeDirection[bridge - 1] = direction;
        s.bridgeEnable[bridge - 1] = enable;
        return true;
    }
    logLocked(routine, "(): restoring triggerbridge ", bridge);
    for (int i = 1; i >= 0; --i) writeRegister(routine, writes[i].before, writes[i].reg);
    readBridge(bridge);
    return false;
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
    // that the next caller checks against the registers.
    if (!writeCache()) return -1;
    logLocked("setRoute()set triggerbridge ", bridge);
    const std::int8_t mask = lineMask(destLine);
    const std::int8_t direction = s.bridgeDirection[bridge - 1];
    const std::int8_t enable = s.bridgeEnable[bridge - 1];
    // Direction bit 1: the trigger flows from the higher-numbered segment down.
    // An upward route clears the bit rather than trusting it to be 0: a bit
    // left over by a failed write would otherwise turn the route around.
    const std::int8_t newDirection = sourceBus >= destBus ? static_cast<std::int8_t>(direction | mask)
                                                          : static_cast<std::int8_t>(direction & ~mask);
    const std::int8_t newEnable = static_cast<std::int8_t>(enable | mask);
    // The direction is in place before the line is driven; if it could not be
    // set, enabling the line would drive the trigger the wrong way.
    return programBridge("setRoute", bridge, newDirection, newEnable, false) ? 0 : -1;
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
    const std::int8_t newDirection = static_cast<std::int8_t>(s.bridgeDirection[bridge - 1] & ~mask);
    const std::int8_t newEnable = static_cast<std::int8_t>(s.bridgeEnable[bridge - 1] & ~mask);
    // The line stops being driven before its direction changes: the other
    // order would drive a downward route upwards, for a moment or (when the
    // enable write fails) for good.
    return programBridge("clearRoute", bridge, newDirection, newEnable, true) ? 0 : -1;
}

int drivingBridge(std::int32_t sourceBus, std::int32_t destBus, std::int32_t destLine) {
    const int bridge = bridgeForBuses(sourceBus, destBus);
    if (bridge == 0 || destLine < 0 || destLine > 7) return 0;
    const TriggerManagerState& s = readState();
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

namespace {

// Marks each line that `bridge` drives and no route records as routed, from
// the bridge's other bus. The registers do not tell which source line feeds a
// bridge: the destination line's number is recorded as the source line.
// `logChanges`: one log line per line marked.
void markLinesDrivenBy(int bridge, bool logChanges) {
    TriggerManagerState& s = state();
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
        e.routeSourceLine = static_cast<std::int8_t>(line);
        if (logChanges) {
            logLocked("reconcileRoutes(): bus ", destBus, ", line ", line, ": driven from bus ", sourceBus, " by triggerbridge ", bridge, ": marked routed");
        }
    }
}

}  // namespace

void markDrivenLines() {
    for (int bridge = 1; bridge <= kShadowedBridges; ++bridge) markLinesDrivenBy(bridge, false);
}

bool shadowsMatchRecords() {
    const TriggerManagerState& s = readState();
    // Every recorded route over a bridge is driven by it, in its direction.
    for (std::int32_t b = 0; b < kBusCount; ++b) {
        for (std::int32_t l = 0; l < kLinesPerBus; ++l) {
            const TriggerLineEntry& e = s.buses[b].lines[l];
            if (e.routed == 0 || bridgeForBuses(e.routeSourceBus, b) == 0) continue;
            if (drivingBridge(e.routeSourceBus, b, l) == 0) return false;
        }
    }
    // Every line a bridge drives is recorded as routed.
    for (int bridge = 1; bridge <= kShadowedBridges; ++bridge) {
        for (std::int32_t line = 0; line < kLinesPerBus; ++line) {
            const std::int8_t mask = lineMask(line);
            if ((s.bridgeEnable[bridge - 1] & mask) == 0) continue;
            const bool down = (s.bridgeDirection[bridge - 1] & mask) != 0;
            if (s.buses[down ? bridge : bridge + 1].lines[line].routed == 0) return false;
        }
    }
    return true;
}

void reconcileRoutes() {
    TriggerManagerState& s = state();
    logLocked("reconcileRoutes()");
    bool read[kShadowedBridges] = {};
    for (int k = 1; k <= kShadowedBridges; ++k) read[k - 1] = readBridge(k);
    // A recorded route that its bridge does not drive: the record goes, the
    // line stays reserved by whoever holds it.
    for (std::int32_t b = 0; b < kBusCount; ++b) {
        for (std::int32_t l = 0; l < kLinesPerBus; ++l) {
            TriggerLineEntry& e = s.buses[b].lines[l];
            if (e.routed == 0) continue;
            const int bridge = bridgeForBuses(e.routeSourceBus, b);
            if (bridge == 0 || !read[bridge - 1] || drivingBridge(e.routeSourceBus, b, l) != 0) continue;
            e.routed = 0;
            logLocked("reconcileRoutes(): bus ", b, ", line ", l, ": route from bus ", e.routeSourceBus, ", line ", e.routeSourceLine, " dropped: triggerbridge ", bridge, " does not drive it");
        }
    }
    // A driven line that no route records: marked routed, as after a rebuild.
    for (int bridge = 1; bridge <= kShadowedBridges; ++bridge) {
        if (read[bridge - 1]) markLinesDrivenBy(bridge, true);
    }
}

}  // namespace talvern::trm
