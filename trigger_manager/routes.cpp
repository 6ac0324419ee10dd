// Routes: PXISA_ChassisTrig_SetRoute, PXISA_ChassisTrig_ClearRoute and
// PXISA_ChassisTrig_ClearAllRoutesAndReservations. A route is recorded at, and
// owned through, its destination line. A route is recorded and written to the
// cache before the bridge is programmed, and leaves the record only after the
// bridge let go, so a process that dies in between leaves a record that claims
// too much, which the next caller reconciles with the registers. When
// programming fails, the records follow what the registers read back hold.
// A refused call writes nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

TriggerLineEntry& lineEntry(std::int32_t bus, std::int32_t line) {
    return state().buses[bus].lines[line];
}

bool bridgeAllows(std::int32_t sourceBus, std::int32_t sourceLine, std::int32_t destBus,
                  std::int32_t destLine) {
    for (const TriggerBridgeEntry& b : state().bridges) {
        if (b.sourceBus == sourceBus && b.destinationBus == destBus &&
            (b.lineMap[sourceLine] & (1u << destLine)) != 0) {
            return true;
        }
    }
    return false;
}

// A bridge carries each of its lines one way at a time. A route recorded on
// line `destLine` of the source bus that comes from the destination bus, or a
// bridge line the shadows show enabled either way, uses the same bridge line.
bool bridgeLineTakenTheOtherWay(std::int32_t sourceBus, std::int32_t destBus,
                                std::int32_t destLine) {
    const TriggerLineEntry& reverse = lineEntry(sourceBus, destLine);
    return (reverse.routed != 0 && reverse.routeSourceBus == destBus) ||
           bridgeLineInUse(sourceBus, destBus, destLine);
}

// Switches off every bridge that drives the line: the recorded route's and any
// the shadows show. The record is left to the caller. False when one of them
// could not be switched off.
bool clearDrivers(const TriggerLineEntry& e, std::int32_t destBus, std::int32_t destLine) {
    BusList sources = drivingSources(destBus, destLine);
    if (e.routed != 0 && std::find(sources.begin(), sources.end(), e.routeSourceBus) == sources.end()) {
        sources.push_back(e.routeSourceBus);
    }
    bool cleared = true;
    for (std::int32_t source : sources) {
        if (clearRoute(source, destBus, destLine) != 0) cleared = false;
    }
    return cleared;
}

std::int32_t setRouteCall(std::uint32_t session, std::int32_t sourceBus, std::int32_t sourceLine,
                          std::int32_t destBus, std::int32_t destLine) {
    static constexpr const char* name = "PXISA_ChassisTrig_SetRoute";
    EntryLines entry(name, "( session: ", session, ", sourceBus: ", sourceBus, ", sourceLine: ", sourceLine, ", destBus: ", destBus, ", destLine: ", destLine, ")");
    CallFrame frame(name, &entry);
    const std::int32_t status = checkSession(session);
    if (status != TRM_SUCCESS) return status;
    if (!checkBusAndLine(static_cast<std::uint32_t>(sourceBus),
                         static_cast<std::uint32_t>(sourceLine)) ||
        !checkBusAndLine(static_cast<std::uint32_t>(destBus),
                         static_cast<std::uint32_t>(destLine))) {
        logLocked(name, "() ERROR: invalid bus or line");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    if (!bridgeAllows(sourceBus, sourceLine, destBus, destLine)) {
        logLocked(name, "() ERROR: unsupported route");
        return TRM_ERROR_UNSUPPORTED_ROUTE;
    }
    TriggerLineEntry& dest = lineEntry(destBus, destLine);
    if (dest.reserved == 0 || dest.owner != state().sessions[session].client) {
        logLocked(name, "() ERROR: line not reserved");
        return TRM_ERROR_LINE_NOT_RESERVED;
    }
    // A line that a bridge drives is taken whether or not a record says so.
    if (dest.routed != 0 || !drivingSources(destBus, destLine).empty() ||
        bridgeLineTakenTheOtherWay(sourceBus, destBus, destLine)) {
        logLocked(name, "() ERROR: conflicting route");
        return TRM_ERROR_CONFLICTING_ROUTE;
    }
    // Recorded before the bridge is programmed (setRoute writes the state
    // first), taken out again when programming fails.
    const TriggerLineEntry before = dest;
    dest.routeSourceBus = static_cast<std::int8_t>(sourceBus);
    dest.routed = 1;
    dest.routeSourceLine = static_cast<std::int8_t>(sourceLine);
    if (setRoute(sourceBus, destBus, destLine) != 0) {
        logLocked(name, "() ERROR: setRoute() failed");
        // The records follow the registers: the route stays recorded only if
        // its bridge drives the line after all.
        reconcileRoutes();
        const BusList sources = drivingSources(destBus, destLine);
        if (std::find(sources.begin(), sources.end(), sourceBus) == sources.end()) {
            lineEntry(destBus, destLine) = before;
        }
        writeCache();
        return TRM_ERROR_UNSUPPORTED_ROUTE;
    }
    cacheTrigegrState();
    writeCache();
    logLocked(name, "(): success");
    return TRM_SUCCESS;
}

std::int32_t clearRouteCall(std::uint32_t session, std::int32_t destBus, std::int32_t destLine) {
    static constexpr const char* name = "PXISA_ChassisTrig_ClearRoute";
    EntryLines entry(name, "( session: ", session, ", destBus: ", destBus, ", destLine: ", destLine, ")");
    CallFrame frame(name, &entry);
    const std::int32_t status = checkSession(session);
    if (status != TRM_SUCCESS) return status;
    if (!checkBusAndLine(static_cast<std::uint32_t>(destBus),
                         static_cast<std::uint32_t>(destLine))) {
        logLocked(name, "() ERROR: invalid bus or line");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    TriggerLineEntry& dest = lineEntry(destBus, destLine);
    if (dest.reserved == 0) {
        logLocked(name, "() ERROR: line not reserved");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    if (dest.owner != state().sessions[session].client) {
        logLocked(name, "() ERROR: invalid client");
        return TRM_ERROR_RESERVED_BY_OTHER_CLIENT;
    }
    // The bridges let go before the record does.
    if (!clearDrivers(dest, destBus, destLine)) {
        logLocked(name, "() ERROR: clearRoute failed");
        reconcileRoutes();
        writeCache();
        return TRM_ERROR_FAILED;
    }
    dest.routed = 0;
    cacheTrigegrState();
    writeCache();
    logLocked(name, "(): success");
    return TRM_SUCCESS;
}

std::int32_t clearAllCall(std::uint32_t session) {
    static constexpr const char* name = "PXISA_ChassisTrig_ClearAllRoutesAndReservations";
    EntryLines entry(name, " (session: ", static_cast<std::int32_t>(session), ")");
    CallFrame frame(name, &entry);
    std::int32_t status = checkSession(session);
    if (status != TRM_SUCCESS) return status;
    const std::int32_t client = state().sessions[session].client;
    for (int b = 0; b < kBusCount; ++b) {
        for (int l = 0; l < kLinesPerBus; ++l) {
            TriggerLineEntry& e = lineEntry(b, l);
            if (e.reserved == 0 || e.owner != client) continue;
            if (e.routed != 0 || !drivingSources(b, l).empty()) {
                logLocked(name, "() clearing routing for destination bus ", b, ", line ", l);
                if (clearDrivers(e, b, l)) {
                    e.routed = 0;
                } else {
                    // The bridge still carries the route: it stays recorded on
                    // the line, visible to whoever reserves it next and
                    // clearable then, and the caller learns of it.
                    logLocked(name, "() ERROR: clearRoute failed for destination bus ", b, ", line ", l);
                    status = TRM_ERROR_FAILED;
                }
            }
            logLocked(name, "() clearing reservation for bus ", b, ", line ", l);
            e.reserved = 0;
        }
    }
    // After a failure the records follow the registers.
    if (status == TRM_SUCCESS) {
        cacheTrigegrState();
    } else {
        reconcileRoutes();
    }
    writeCache();
    return status;
}

}  // namespace

}  // namespace talvern::trm

// Every export runs its body through guardedExport.
extern "C" TALVERN_TRM_API int32_t PXISA_ChassisTrig_SetRoute(uint32_t session, int32_t sourceBus,
                                                              int32_t sourceLine, int32_t destBus,
                                                              int32_t destLine) {
    return talvern::trm::guardedExport([&] { return talvern::trm::setRouteCall(session, sourceBus, sourceLine, destBus, destLine); });
}

extern "C" TALVERN_TRM_API int32_t PXISA_ChassisTrig_ClearRoute(uint32_t session, int32_t destBus,
                                                                int32_t destLine) {
    return talvern::trm::guardedExport([&] { return talvern::trm::clearRouteCall(session, destBus, destLine); });
}

extern "C" TALVERN_TRM_API int32_t
PXISA_ChassisTrig_ClearAllRoutesAndReservations(uint32_t session) {
    return talvern::trm::guardedExport([&] { return talvern::trm::clearAllCall(session); });
}
