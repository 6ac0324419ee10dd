// Planning of connections across several trigger bridges: a pure function of the
// state record and the request, so that every rule can be tested from a table.
#pragma once

#include <cstdint>
#include <vector>

#include "trigger_manager_state.h"

namespace talvern::trm {

struct ConnectRequest {
    std::int32_t sourceBus = 0;
    std::int32_t sourceLine = 0;
    std::int32_t destBus = 0;
    std::int32_t destLine = 0;
    std::int32_t client = 0;  // the caller's client index
};

struct PlannedHop {
    std::int32_t sourceBus = 0;
    std::int32_t sourceLine = 0;
    std::int32_t destBus = 0;
    std::int32_t destLine = 0;
    int bridge = 0;       // 1..4; 0 when no bridge register serves the two buses
    bool reused = false;  // the hop exists already for this client (fan-out)

    bool operator==(const PlannedHop&) const = default;
};

struct ConnectPlan {
    std::int32_t status = 0;        // a TRM_ status code
    std::vector<PlannedHop> hops;   // source side first; empty unless TRM_SUCCESS
};

// The chain a connection would make, or why there is none. The buses and lines
// of the request must be in range (0..7); everything else is checked here:
// TRM_ERROR_UNSUPPORTED_ROUTE when the bus validity, bridge records and line maps
// allow no chain (always so for a bus to itself, and on a chassis that reports
// no bridges), TRM_ERROR_LINE_NOT_RESERVED
// when the client does not hold the destination line,
// TRM_ERROR_CONFLICTING_ROUTE when the destination line already receives a
// route or a bridge drives it, or when lines and bridge lines in use block every
// chain. Chains go straight from the source segment to the destination segment,
// one neighbouring bus per hop. Of the shortest chains it picks the one with
// fewest line number changes, then the one with most shared hops, then the one
// with the lowest intermediate line numbers.
ConnectPlan planConnection(const TriggerManagerState& state, const ConnectRequest& request);

// The bridge register that joins two buses: bridge k joins buses k and k+1
// (k = 1..4); 0 for any other pair.
int bridgeForBuses(std::int32_t sourceBus, std::int32_t destBus);

// True when the shadows say a bridge drives line `line` of bus `bus`.
bool bridgeDrivesLine(const TriggerManagerState& state, std::int32_t bus, std::int32_t line);

// True when the client holding line (bus, line) has a route into it and some
// other line that the same client holds receives a route from it: a line in
// the middle of a connection.
bool isIntermediateLine(const TriggerManagerState& s, std::int32_t bus, std::int32_t line);

}  // namespace talvern::trm
