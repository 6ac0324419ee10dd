// Connections across several trigger bridges: the planner, and the exported
// TALVERN_ChassisTrig_Connect and TALVERN_ChassisTrig_Disconnect. A connection
// is a chain of ordinary routes, each recorded at its destination line exactly
// as PXISA_ChassisTrig_SetRoute records one, so every other call sees its hops
// as plain routes.
#include "connections.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <talvern/bridge_registers.h>

#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

const TriggerLineEntry& entryOf(const TriggerManagerState& s, std::int32_t bus, std::int32_t line) {
    return s.buses[bus].lines[line];
}

bool bridgeRecordAllows(const TriggerManagerState& s, std::int32_t sourceBus,
                        std::int32_t sourceLine, std::int32_t destBus, std::int32_t destLine) {
    for (const TriggerBridgeEntry& b : s.bridges) {
        if (b.sourceBus == sourceBus && b.destinationBus == destBus &&
            (b.lineMap[sourceLine] & (1u << destLine)) != 0) {
            return true;
        }
    }
    return false;
}

bool bit(std::int8_t byte, std::int32_t line) {
    return (static_cast<std::uint8_t>(byte) & (1u << line)) != 0;
}

// The bridge line that a new hop would switch on is in use: a route recorded
// the other way over it, or its enable bit already set.
bool bridgeLineInUse(const TriggerManagerState& s, std::int32_t sourceBus, std::int32_t destBus,
                     std::int32_t destLine) {
    const TriggerLineEntry& reverse = entryOf(s, sourceBus, destLine);
    if (reverse.routed != 0 && reverse.routeSourceBus == destBus) return true;
    const int bridge = bridgeForBuses(sourceBus, destBus);
    return bridge != 0 && bit(s.bridgeEnable[bridge - 1], destLine);
}

bool heldBy(const TriggerLineEntry& e, std::int32_t client) {
    return e.reserved != 0 && e.owner == client;
}

// Nobody holds the line, nothing is routed into it and no bridge drives it.
bool freeLine(const TriggerManagerState& s, std::int32_t bus, std::int32_t line) {
    const TriggerLineEntry& e = entryOf(s, bus, line);
    return e.reserved == 0 && e.routed == 0 && !bridgeDrivesLine(s, bus, line);
}

// The client's line already receives the route from (sourceBus, sourceLine).
bool sharedHop(const TriggerManagerState& s, std::int32_t client, std::int32_t sourceBus,
               std::int32_t sourceLine, std::int32_t bus, std::int32_t line) {
    const TriggerLineEntry& e = entryOf(s, bus, line);
    return heldBy(e, client) && e.routed != 0 && e.routeSourceBus == sourceBus &&
           e.routeSourceLine == sourceLine;
}

struct Cost {
    int changes = 0;
    int newHops = 0;
    bool operator<(const Cost& o) const {
        return changes != o.changes ? changes < o.changes : newHops < o.newHops;
    }
};

// Best chain over the straight bus path; with `ignoreUse` only the system
// description counts (bus validity, bridge records, line maps).
std::optional<std::vector<PlannedHop>> bestChain(const TriggerManagerState& s,
                                                 const ConnectRequest& r, bool ignoreUse) {
    const int step = r.destBus > r.sourceBus ? 1 : -1;
    std::vector<std::int32_t> buses;
    for (std::int32_t b = r.sourceBus;; b += step) {
        if (b < 0 || b >= kBusCount || s.buses[b].valid == 0) return std::nullopt;
        buses.push_back(b);
        if (b == r.destBus) break;
    }
    struct Node {
        bool reached = false;
        Cost cost;
        int previousLine = -1;
        bool reused = false;
    };
    using Layer = std::array<Node, kLinesPerBus>;
    std::vector<Layer> layers(buses.size());
    layers[0][r.sourceLine].reached = true;
    for (std::size_t i = 1; i < buses.size(); ++i) {
        const bool last = i + 1 == buses.size();
        const std::int32_t from = buses[i - 1];
        const std::int32_t to = buses[i];
        for (int line = 0; line < kLinesPerBus; ++line) {
            if (last && line != r.destLine) continue;
            Node& node = layers[i][line];
            for (int prev = 0; prev < kLinesPerBus; ++prev) {
                const Node& p = layers[i - 1][prev];
                if (!p.reached || !bridgeRecordAllows(s, from, prev, to, line)) continue;
                bool reused = false;
                if (!ignoreUse) {
                    // The destination line was checked by the caller; only the
                    // bridge line matters for the last hop.
                    reused = !last && sharedHop(s, r.client, from, prev, to, line);
                    if (!reused) {
                        if (!last && !freeLine(s, to, line)) continue;
                        if (bridgeLineInUse(s, from, to, line)) continue;
                    }
                }
                Cost cost = p.cost;
                if (prev != line) ++cost.changes;
                if (!reused) ++cost.newHops;
                // Lines are tried in ascending order and only a strictly better
                // cost replaces a reached node: ties keep the lower line numbers.
                if (!node.reached || cost < node.cost) {
                    node = Node{true, cost, prev, reused};
                }
            }
        }
    }
    if (!layers.back()[r.destLine].reached) return std::nullopt;
    std::vector<PlannedHop> hops(buses.size() - 1);
    int line = r.destLine;
    for (std::size_t i = buses.size() - 1; i >= 1; --i) {
        const Node& node = layers[i][line];
        hops[i - 1] = PlannedHop{buses[i - 1], node.previousLine, buses[i], line,
                                 bridgeForBuses(buses[i - 1], buses[i]), node.reused};
        line = node.previousLine;
    }
    return hops;
}

}  // namespace

bool bridgeDrivesLine(const TriggerManagerState& s, std::int32_t bus, std::int32_t line) {
    // Bridge k joins buses k and k+1; its direction bit is 1 when the trigger
    // flows from bus k+1 down to bus k.
    for (int k = 1; k <= kShadowedBridges; ++k) {
        if (!bit(s.bridgeEnable[k - 1], line)) continue;
        const bool down = bit(s.bridgeDirection[k - 1], line);
        if ((bus == k && down) || (bus == k + 1 && !down)) return true;
    }
    return false;
}

ConnectPlan planConnection(const TriggerManagerState& s, const ConnectRequest& r) {
    // A chassis that reports no bridges can carry no hop.
    if (r.sourceBus == r.destBus || s.bridgeCount == 0 || !bestChain(s, r, true)) {
        return {TRM_ERROR_UNSUPPORTED_ROUTE, {}};
    }
    const TriggerLineEntry& dest = entryOf(s, r.destBus, r.destLine);
    if (!heldBy(dest, r.client)) return {TRM_ERROR_LINE_NOT_RESERVED, {}};
    if (dest.routed != 0 || bridgeDrivesLine(s, r.destBus, r.destLine)) {
        return {TRM_ERROR_CONFLICTING_ROUTE, {}};
    }
    auto chain = bestChain(s, r, false);
    if (!chain) return {TRM_ERROR_CONFLICTING_ROUTE, {}};
    return {TRM_SUCCESS, std::move(*chain)};
}

namespace {

std::string lineText(std::int32_t bus, std::int32_t line) {
    return "bus " + std::to_string(bus) + ", line " + std::to_string(line);
}

std::string hopText(const PlannedHop& h) {
    return lineText(h.sourceBus, h.sourceLine) + " to " + lineText(h.destBus, h.destLine) +
           " through bridge " + std::to_string(h.bridge);
}

TriggerLineEntry& lineEntry(std::int32_t bus, std::int32_t line) {
    return state().buses[bus].lines[line];
}

std::int32_t connectCall(std::uint32_t session, std::int32_t sourceBus, std::int32_t sourceLine,
                         std::int32_t destBus, std::int32_t destLine, TALVERN_TriggerHop* hops,
                         std::int32_t hopCapacity, std::int32_t* hopCount) {
    static constexpr const char* name = "TALVERN_ChassisTrig_Connect";
    EntryLines entry(name, "( session: ", session, ", sourceBus: ", sourceBus, ", sourceLine: ", sourceLine, ", destBus: ", destBus, ", destLine: ", destLine, ")");
    CallFrame frame(name, &entry);
    const std::int32_t status = checkSession(session);
    if (status != TRM_SUCCESS) return status;
    if (!checkBusAndLine(static_cast<std::uint32_t>(sourceBus),
                         static_cast<std::uint32_t>(sourceLine)) ||
        !checkBusAndLine(static_cast<std::uint32_t>(destBus),
                         static_cast<std::uint32_t>(destLine)) ||
        hopCapacity < 0 || (hops == nullptr && hopCapacity != 0)) {
        logLocked(name, "() ERROR: invalid parameter");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    const std::int32_t client = state().sessions[session].client;
    const ConnectPlan plan =
        planConnection(state(), {sourceBus, sourceLine, destBus, destLine, client});
    switch (plan.status) {
        case TRM_SUCCESS:
            break;
        case TRM_ERROR_UNSUPPORTED_ROUTE:
            logLocked(name, "() ERROR: unsupported route");
            return plan.status;
        case TRM_ERROR_LINE_NOT_RESERVED:
            logLocked(name, "() ERROR: line not reserved");
            return plan.status;
        default:
            logLocked(name, "() ERROR: conflicting route");
            return plan.status;
    }
    const auto count = static_cast<std::int32_t>(plan.hops.size());
    if (hopCount != nullptr) *hopCount = count;
    if (count > hopCapacity && hops != nullptr) {
        logLocked(name, "() ERROR: ", count, " hops do not fit in ", hopCapacity);
        return TRM_ERROR_INVALID_PARAMETER;
    }

    // Everything is recorded and written before a register changes, so a
    // process that dies half way leaves records that cover every hop it may
    // have switched on (the next caller drops those no bridge drives); after a
    // failure the records follow the registers.
    const auto before = std::make_unique<TriggerManagerState>(state());
    for (const PlannedHop& h : plan.hops) {
        if (h.reused) {
            logLocked(name, "() sharing the route from ", hopText(h));
            continue;
        }
        TriggerLineEntry& e = lineEntry(h.destBus, h.destLine);
        if (e.reserved == 0) {
            logLocked(name, "() reserving ", lineText(h.destBus, h.destLine));
            e.reserved = 1;
            e.owner = client;
        }
        e.routeSourceBus = static_cast<std::int8_t>(h.sourceBus);
        e.routeSourceLine = static_cast<std::int8_t>(h.sourceLine);
        e.routed = 1;
    }
    writeCache();

    std::size_t made = 0;
    for (; made < plan.hops.size(); ++made) {
        const PlannedHop& h = plan.hops[made];
        if (h.reused) continue;
        logLocked(name, "() routing ", hopText(h));
        if (setRoute(h.sourceBus, h.destBus, h.destLine) != 0) break;
    }
    if (made < plan.hops.size()) {
        logLocked(name, "() ERROR: setRoute() failed for ", hopText(plan.hops[made]));
        // setRoute put the failed hop's bridge back; the hops made before it
        // are undone.
        for (std::size_t i = made; i-- > 0;) {
            const PlannedHop& h = plan.hops[i];
            if (h.reused) continue;
            logLocked(name, "() undoing the route from ", hopText(h));
            clearRoute(h.sourceBus, h.destBus, h.destLine);
        }
        // The records follow the registers: a hop that a bridge still drives
        // (its undo failed) stays recorded and reserved; every other line of
        // the chain is as before the call.
        reconcileRoutes();
        for (const PlannedHop& h : plan.hops) {
            if (h.reused) continue;
            const BusList sources = drivingSources(h.destBus, h.destLine);
            if (std::find(sources.begin(), sources.end(), h.sourceBus) == sources.end()) {
                lineEntry(h.destBus, h.destLine) = before->buses[h.destBus].lines[h.destLine];
            }
        }
        writeCache();
        return TRM_ERROR_FAILED;
    }
    cacheTrigegrState();
    writeCache();
    for (std::int32_t i = 0; i < count && hops != nullptr; ++i) {
        const PlannedHop& h = plan.hops[static_cast<std::size_t>(i)];
        hops[i] = TALVERN_TriggerHop{h.sourceBus, h.sourceLine, h.destBus,
                                     h.destLine,  h.bridge,     h.reused ? 1 : 0};
    }
    logLocked(name, "(): success");
    return TRM_SUCCESS;
}

// True when a line other than (exceptBus, exceptLine) receives a route from
// (bus, line).
bool feedsAnotherLine(std::int32_t bus, std::int32_t line, std::int32_t exceptBus,
                      std::int32_t exceptLine) {
    for (int b = 0; b < kBusCount; ++b) {
        for (int l = 0; l < kLinesPerBus; ++l) {
            if (b == exceptBus && l == exceptLine) continue;
            const TriggerLineEntry& e = lineEntry(b, l);
            if (e.routed != 0 && e.routeSourceBus == bus && e.routeSourceLine == line) return true;
        }
    }
    return false;
}

std::int32_t disconnectCall(std::uint32_t session, std::int32_t destBus, std::int32_t destLine) {
    static constexpr const char* name = "TALVERN_ChassisTrig_Disconnect";
    EntryLines entry(name, "( session: ", session, ", destBus: ", destBus, ", destLine: ", destLine, ")");
    CallFrame frame(name, &entry);
    std::int32_t status = checkSession(session);
    if (status != TRM_SUCCESS) return status;
    if (!checkBusAndLine(static_cast<std::uint32_t>(destBus),
                         static_cast<std::uint32_t>(destLine))) {
        logLocked(name, "() ERROR: invalid bus or line");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    const TriggerLineEntry& dest = lineEntry(destBus, destLine);
    if (dest.reserved == 0) {
        logLocked(name, "() ERROR: line not reserved");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    const std::int32_t client = state().sessions[session].client;
    if (dest.owner != client) {
        logLocked(name, "() ERROR: invalid client");
        return TRM_ERROR_RESERVED_BY_OTHER_CLIENT;
    }
    std::int32_t bus = destBus;
    std::int32_t line = destLine;
    // At most one hop per line: a damaged record that loops ends here too.
    for (int guard = 0; guard < kBusCount * kLinesPerBus; ++guard) {
        TriggerLineEntry& e = lineEntry(bus, line);
        if (e.routed == 0) break;
        const std::int32_t fromBus = e.routeSourceBus;
        const std::int32_t fromLine = e.routeSourceLine;
        const PlannedHop hop{fromBus, fromLine, bus, line, bridgeForBuses(fromBus, bus), false};
        logLocked(name, "() clearing the route from ", hopText(hop));
        // The bridge is switched off before the record goes.
        if (clearRoute(fromBus, bus, line) != 0) {
            logLocked(name, "() ERROR: clearRoute failed for ", lineText(bus, line));
            status = TRM_ERROR_FAILED;
            break;
        }
        e.routed = 0;
        if (bus != destBus || line != destLine) {
            logLocked(name, "() releasing ", lineText(bus, line));
            e.reserved = 0;
        }
        if (fromBus < 0 || fromBus >= kBusCount || fromLine < 0 || fromLine >= kLinesPerBus) break;
        const TriggerLineEntry& up = lineEntry(fromBus, fromLine);
        if (!heldBy(up, client) || up.routed == 0 || feedsAnotherLine(fromBus, fromLine, bus, line)) {
            break;
        }
        bus = fromBus;
        line = fromLine;
    }
    // After a failure the records follow the registers.
    if (status == TRM_SUCCESS) {
        cacheTrigegrState();
    } else {
        reconcileRoutes();
    }
    writeCache();
    if (status == TRM_SUCCESS) logLocked(name, "(): success");
    return status;
}

}  // namespace

bool isIntermediateLine(const TriggerManagerState& s, std::int32_t bus, std::int32_t line) {
    const TriggerLineEntry& e = s.buses[bus].lines[line];
    if (e.reserved == 0 || e.routed == 0) return false;
    for (const TriggerBusEntry& b : s.buses) {
        for (const TriggerLineEntry& d : b.lines) {
            if (d.routed != 0 && d.reserved != 0 && d.owner == e.owner &&
                d.routeSourceBus == bus && d.routeSourceLine == line) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace talvern::trm

// Every export runs its body through guardedExport.
extern "C" TALVERN_TRM_API int32_t TALVERN_ChassisTrig_Connect(uint32_t session, int32_t sourceBus,
                                                               int32_t sourceLine, int32_t destBus,
                                                               int32_t destLine,
                                                               TALVERN_TriggerHop* hops,
                                                               int32_t hopCapacity,
                                                               int32_t* hopCount) {
    return talvern::trm::guardedExport([&] { return talvern::trm::connectCall(session, sourceBus, sourceLine, destBus, destLine, hops,
                                         hopCapacity, hopCount); });
}

extern "C" TALVERN_TRM_API int32_t TALVERN_ChassisTrig_Disconnect(uint32_t session, int32_t destBus,
                                                                  int32_t destLine) {
    return talvern::trm::guardedExport([&] { return talvern::trm::disconnectCall(session, destBus, destLine); });
}
