// Connections across several bridges: the planner from a table of chassis
// states, and the two calls end to end against the simulated SMBus device.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

#include "connections.h"
#include "files.h"
#include "sim_chassis_fixture.h"

namespace talvern::trm {
// Readable hops in failure messages.
void PrintTo(const PlannedHop& h, std::ostream* out) {
    *out << h.sourceBus << ":" << h.sourceLine << " -> " << h.destBus << ":" << h.destLine
         << " (bridge " << h.bridge << (h.reused ? ", shared)" : ")");
}
}  // namespace talvern::trm

namespace talvern::trm::test {
namespace {

using talvern::test::readFileOrEmpty;
using Writes = std::vector<std::pair<int, int>>;

// Client indices written straight into the state record: every planned request is made for kMe,
// and kOther only holds lines so that they block the planner or are not shared.
constexpr std::int32_t kMe = 3;
constexpr std::int32_t kOther = 4;

// ---- the planner ----------------------------------------------------------------

void bridge(TriggerManagerState& s, int from, int to, std::function<std::uint32_t(int)> map) {
    // Takes the first record that already joins from→to, replacing its line map, or else the first
    // empty one; a record whose two buses are both 0 counts as empty, which holds for unused
    // records only because fourSegments zeroes the whole state first.
    for (TriggerBridgeEntry& b : s.bridges) {
        if ((b.sourceBus == from && b.destinationBus == to) ||
            (b.sourceBus == 0 && b.destinationBus == 0)) {
            b.sourceBus = static_cast<std::int8_t>(from);
            b.destinationBus = static_cast<std::int8_t>(to);
            for (int l = 0; l < kLinesPerBus; ++l) b.lineMap[l] = map(l);
            return;
        }
    }
    // Non-fatal, so the table case still runs and reports its own expectations.
    ADD_FAILURE() << "no free bridge record";
}
std::uint32_t straight(int line) { return 1u << line; }
std::uint32_t anyLine(int) { return 0xFF; }

// Writes the reservation straight into the record, as reserveLine would for that client, without
// opening a session or taking the lock.
void hold(TriggerManagerState& s, int bus, int line, std::int32_t client) {
    s.buses[bus].lines[line].reserved = 1;
    s.buses[bus].lines[line].owner = client;
}
// Records a route from (fromBus, fromLine) into (bus, line) and leaves the reservation alone, so
// cases can build a route into a line that nobody holds.
void record(TriggerManagerState& s, int fromBus, int fromLine, int bus, int line) {
    TriggerLineEntry& e = s.buses[bus].lines[line];
    e.routed = 1;
    e.routeSourceBus = static_cast<std::int8_t>(fromBus);
    e.routeSourceLine = static_cast<std::int8_t>(fromLine);
}

// Four segments with straight-through bridges both ways between neighbours.
std::unique_ptr<TriggerManagerState> fourSegments() {
    auto s = std::make_unique<TriggerManagerState>();
    // Everything starts at zero: no bus valid, no bridge enabled, no line held or routed, and
    // every bridge record empty for bridge() to claim.
    std::memset(s.get(), 0, sizeof *s);
    for (int b = 1; b <= 4; ++b) s->buses[b].valid = 1;
    // Six records, 1→2, 2→1, 2→3, 3→2, 3→4 and 4→3, each with a straight map, so without other
    // setup a chain keeps its line number on every bus.
    for (int b = 1; b <= 3; ++b) {
        bridge(*s, b, b + 1, straight);
        bridge(*s, b + 1, b, straight);
    }
    s->bridgeCount = 4;
    return s;
}

// The bridge number comes from the same rule the planner uses, so hop(3, 7, 2, 7) expects bridge 2
// and hop(2, 7, 1, 7) expects bridge 1.
PlannedHop hop(int sb, int sl, int db, int dl, bool reused = false) {
    return PlannedHop{sb, sl, db, dl, bridgeForBuses(sb, db), reused};
}

TEST(ConnectionPlanTest, Table) {
    struct Case {
        const char* what;
        std::function<void(TriggerManagerState&)> setup;
        int sourceBus, sourceLine, destBus, destLine;
        std::int32_t status;
        std::vector<PlannedHop> hops;
    };
    // For the case whose destination line nobody holds.
    const auto nothing = [](TriggerManagerState&) {};
    const Case cases[] = {
        {"same segment: no bridge", [](auto& s) { hold(s, 1, 3, kMe); }, 1, 0, 1, 3,
         TRM_ERROR_UNSUPPORTED_ROUTE, {}},
        {"neighbours: one hop", [](auto& s) { hold(s, 2, 0, kMe); }, 1, 0, 2, 0, TRM_SUCCESS,
         {hop(1, 0, 2, 0)}},
        {"neighbours downwards", [](auto& s) { hold(s, 1, 6, kMe); }, 2, 6, 1, 6, TRM_SUCCESS,
         {hop(2, 6, 1, 6)}},
        {"two hops keep the line number", [](auto& s) { hold(s, 3, 2, kMe); }, 1, 2, 3, 2,
         TRM_SUCCESS, {hop(1, 2, 2, 2), hop(2, 2, 3, 2)}},
        {"three hops on four segments, downwards", [](auto& s) { hold(s, 1, 7, kMe); }, 4, 7, 1, 7,
         TRM_SUCCESS, {hop(4, 7, 3, 7), hop(3, 7, 2, 7), hop(2, 7, 1, 7)}},
        {"with free choice the intermediate keeps the source's number",
         [](auto& s) {
             // Matching by buses, these replace the straight 1→2 and 2→3 maps, so any intermediate
             // line would do; 5 wins because it makes no change of line number.
             bridge(s, 1, 2, anyLine);
             bridge(s, 2, 3, anyLine);
             hold(s, 3, 5, kMe);
         },
         1, 5, 3, 5, TRM_SUCCESS, {hop(1, 5, 2, 5), hop(2, 5, 3, 5)}},
        {"line maps force another intermediate number",
         [](auto& s) {
             bridge(s, 1, 2, [](int l) { return l == 0 ? 1u << 4 : 0u; });
             bridge(s, 2, 3, [](int l) { return l == 4 ? 1u << 0 : 0u; });
             hold(s, 3, 0, kMe);
         },
         1, 0, 3, 0, TRM_SUCCESS, {hop(1, 0, 2, 4), hop(2, 4, 3, 0)}},
        {"line maps allow no chain",
         [](auto& s) {
             // 2→3 keeps its straight map, so 2:4 reaches only 3:4 and nothing reaches 3:0.
             bridge(s, 1, 2, [](int l) { return l == 0 ? 1u << 4 : 0u; });
             hold(s, 3, 0, kMe);
         },
         1, 0, 3, 0, TRM_ERROR_UNSUPPORTED_ROUTE, {}},
        {"a bridge described one way only",
         [](auto& s) {
             // Empties the 3→2 map: 4:0 reaches 3:0, but no line of bus 3 drives any line of bus
             // 2.
             bridge(s, 3, 2, [](int) { return 0u; });
             hold(s, 2, 0, kMe);
         },
         4, 0, 2, 0, TRM_ERROR_UNSUPPORTED_ROUTE, {}},
        {"an intermediate bus that is not valid",
         [](auto& s) {
             // Chains move one neighbouring bus per hop, so bus 2 cannot be skipped to reach bus
             // 3.
             s.buses[2].valid = 0;
             hold(s, 3, 0, kMe);
         },
         1, 0, 3, 0, TRM_ERROR_UNSUPPORTED_ROUTE, {}},
        {"a chassis that reports no bridges",
         [](auto& s) {
             // The records still describe every bridge; the count alone decides.
             s.bridgeCount = 0;
             hold(s, 2, 0, kMe);
         },
         1, 0, 2, 0, TRM_ERROR_UNSUPPORTED_ROUTE, {}},
        {"destination not held", nothing, 1, 0, 3, 0, TRM_ERROR_LINE_NOT_RESERVED, {}},
        {"destination held by another client", [](auto& s) { hold(s, 3, 0, kOther); }, 1, 0, 3, 0,
         TRM_ERROR_LINE_NOT_RESERVED, {}},
        {"destination already receives a route",
         [](auto& s) {
             hold(s, 3, 0, kMe);
             // The destination is held by the caller but already fed from 4:0.
             record(s, 4, 0, 3, 0);
         },
         1, 0, 3, 0, TRM_ERROR_CONFLICTING_ROUTE, {}},
        {"destination driven by a bridge the records do not know",
         [](auto& s) {
             hold(s, 3, 0, kMe);
             // The shadow arrays are indexed by bridge number minus one: index 2 is bridge 3.
             s.bridgeEnable[2] = 0x01;     // bridge 3 joins buses 3 and 4
             s.bridgeDirection[2] = 0x01;  // flowing down into bus 3
         },
         1, 0, 3, 0, TRM_ERROR_CONFLICTING_ROUTE, {}},
        {"the bridge line is used the other way: no other line allowed",
         [](auto& s) {
             hold(s, 3, 0, kMe);
             hold(s, 1, 0, kOther);
             record(s, 2, 0, 1, 0);
         },
         1, 0, 3, 0, TRM_ERROR_CONFLICTING_ROUTE, {}},
        {"the bridge line is used the other way: another line is taken",
         [](auto& s) {
             // Now 1:0 may reach any line of bus 2: with 2:0 blocked every other intermediate
             // makes two number changes, so the lowest, 1, is chosen.
             bridge(s, 1, 2, anyLine);
             bridge(s, 2, 3, anyLine);
             hold(s, 3, 0, kMe);
             hold(s, 1, 0, kOther);
             record(s, 2, 0, 1, 0);
         },
         1, 0, 3, 0, TRM_SUCCESS, {hop(1, 0, 2, 1), hop(2, 1, 3, 0)}},
        {"a bridge line switched on with nothing recorded is in the way",
         [](auto& s) {
             hold(s, 3, 0, kMe);
             s.bridgeEnable[0] = 0x01;
         },
         1, 0, 3, 0, TRM_ERROR_CONFLICTING_ROUTE, {}},
        {"every intermediate candidate is another client's",
         [](auto& s) {
             bridge(s, 1, 2, anyLine);
             bridge(s, 2, 3, anyLine);
             hold(s, 3, 0, kMe);
             // Every line of bus 2 is another client's, so no intermediate is left.
             for (int l = 0; l < 8; ++l) hold(s, 2, l, kOther);
         },
         1, 0, 3, 0, TRM_ERROR_CONFLICTING_ROUTE, {}},
        {"an unreserved line that still receives a route is not free",
         [](auto& s) {
             hold(s, 3, 0, kMe);
             // 2:0 is held by nobody but still receives a route from 3:0, and with straight maps
             // it is the only intermediate.
             record(s, 3, 0, 2, 0);
         },
         1, 0, 3, 0, TRM_ERROR_CONFLICTING_ROUTE, {}},
        {"one free candidate left",
         [](auto& s) {
             bridge(s, 1, 2, anyLine);
             bridge(s, 2, 3, anyLine);
             hold(s, 3, 0, kMe);
             for (int l = 0; l < 8; ++l) {
                 // All but 2:6 are taken, so the chain changes the number twice through 6.
                 if (l != 6) hold(s, 2, l, kOther);
             }
         },
         1, 0, 3, 0, TRM_SUCCESS, {hop(1, 0, 2, 6), hop(2, 6, 3, 0)}},
        {"fan-out shares the client's hop from the same source",
         [](auto& s) {
             bridge(s, 2, 3, anyLine);
             hold(s, 2, 0, kMe);
             hold(s, 3, 0, kMe);
             hold(s, 3, 5, kMe);
             record(s, 1, 0, 2, 0);
             record(s, 2, 0, 3, 0);
             s.bridgeEnable[0] = 0x01;
             s.bridgeEnable[1] = 0x01;
         },
         1, 0, 3, 5, TRM_SUCCESS, {hop(1, 0, 2, 0, true), hop(2, 0, 3, 5)}},
        {"another client's line from the same source is not shared",
         [](auto& s) {
             bridge(s, 1, 2, anyLine);
             bridge(s, 2, 3, anyLine);
             // 2:0 is fed from the requested source but belongs to kOther: 1:0→2:5→3:5 changes the
             // number once, while any other free intermediate would change it twice.
             hold(s, 2, 0, kOther);
             hold(s, 3, 5, kMe);
             record(s, 1, 0, 2, 0);
             s.bridgeEnable[0] = 0x01;
         },
         1, 0, 3, 5, TRM_SUCCESS, {hop(1, 0, 2, 5), hop(2, 5, 3, 5)}},
        {"the client's line fed by another source is not shared",
         [](auto& s) {
             hold(s, 2, 0, kMe);
             hold(s, 3, 0, kMe);
             // kMe's 2:0 is fed from 1:3, not 1:0, and the straight maps allow no other
             // intermediate.
             record(s, 1, 3, 2, 0);
         },
         1, 0, 3, 0, TRM_ERROR_CONFLICTING_ROUTE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh state, so no setup carries over to the next case.
        auto s = fourSegments();
        c.setup(*s);
        const ConnectPlan plan =
            planConnection(*s, {c.sourceBus, c.sourceLine, c.destBus, c.destLine, kMe});
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(plan.hops, c.hops);
    }
}

TEST(ConnectionPlanTest, IntermediateLinesAreTheClientsLinesInTheMiddleOfAChain) {
    auto s = fourSegments();
    hold(*s, 2, 0, kMe);
    hold(*s, 3, 0, kMe);
    record(*s, 1, 0, 2, 0);
    record(*s, 2, 0, 3, 0);
    EXPECT_TRUE(isIntermediateLine(*s, 2, 0));
    EXPECT_FALSE(isIntermediateLine(*s, 3, 0));  // the end of the chain
    EXPECT_FALSE(isIntermediateLine(*s, 1, 0));  // the source receives nothing
    // The line fed from 2:0 now belongs to another client, so 2:0 is no longer in the middle of
    // one client's chain.
    s->buses[3].lines[0].owner = kOther;         // the next hop is someone else's
    EXPECT_FALSE(isIntermediateLine(*s, 2, 0));
}

// ---- the calls against the simulated device ---------------------------------------

// Buses 1, 2 and 3 with bridges both ways between neighbours, every line to
// every line.
class ConnectTest : public SimChassisTest {
  protected:
    // Opens sessions for two clients and describes three buses with full line maps both ways;
    // draining the writes and log messages afterwards leaves each test only what its own calls
    // cause.
    void SetUp() override {
        SimChassisTest::SetUp();
        alpha_ = static_cast<std::uint32_t>(open("alpha"));
        beta_ = static_cast<std::uint32_t>(open("beta"));
        describeBuses({1, 2, 3});
        describeBridge(1, 2);
        describeBridge(2, 1);
        describeBridge(2, 3);
        describeBridge(3, 2);
        newWrites();
        newLogMessages();
    }

    void reserve(std::uint32_t session, int bus, int line) {
        ASSERT_EQ(PXISA_ChassisTrig_SetReservation(session, bus, line, 1), TRM_SUCCESS);
    }
    // Reads the cache back before looking, so the entry is what the last call stored.
    TriggerLineEntry line(int bus, int line) {
        readCache();
        return state().buses[bus].lines[line];
    }
    // Hands over a buffer of the full size; made is filled only on success, with the count the
    // call reported.
    std::int32_t connect(std::uint32_t session, int sb, int sl, int db, int dl,
                         std::vector<TALVERN_TriggerHop>* made = nullptr) {
        TALVERN_TriggerHop hops[TALVERN_TRIG_MAX_HOPS] = {};
        std::int32_t count = -1;
        const std::int32_t status =
            TALVERN_ChassisTrig_Connect(session, sb, sl, db, dl, hops, TALVERN_TRIG_MAX_HOPS, &count);
        if (made != nullptr && status == TRM_SUCCESS) made->assign(hops, hops + count);
        return status;
    }
    // The bridge registers of the device (0x35..0x3C).
    std::vector<int> bridgeRegisters() {
        const sim::DeviceState d = device();
        return std::vector<int>(d.registers + 0x35, d.registers + 0x3D);
    }

    std::uint32_t alpha_ = 0;
    std::uint32_t beta_ = 0;
};

// A byte-for-byte comparison, for the expected hops in these tests.
bool operator==(const TALVERN_TriggerHop& a, const TALVERN_TriggerHop& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(ConnectTest, ANeighbourConnectionIsExactlyOneStandardRoute) {
    // Checks an upward pair (1→2, bridge 1) and a downward pair (3→2, bridge 2); the expected
    // bridge is the lower bus, and the last field 0 means the hop is not shared.
    for (auto [sb, sl, db, dl] : {std::array{1, 0, 2, 0}, std::array{3, 4, 2, 4}}) {
        reserve(alpha_, db, dl);
        newWrites();
        ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, sb, sl, db, dl), TRM_SUCCESS);
        const Writes byRoute = newWrites();
        const std::string cacheAfterRoute = readFileOrEmpty(cachePath());
        // Clearing the route keeps the reservation, so Connect starts from the same state SetRoute
        // did and must match its writes and its cache file exactly.
        ASSERT_EQ(PXISA_ChassisTrig_ClearRoute(alpha_, db, dl), TRM_SUCCESS);
        newWrites();

        std::vector<TALVERN_TriggerHop> made;
        ASSERT_EQ(connect(alpha_, sb, sl, db, dl, &made), TRM_SUCCESS);
        EXPECT_EQ(newWrites(), byRoute);
        EXPECT_FALSE(byRoute.empty());
        EXPECT_EQ(readFileOrEmpty(cachePath()), cacheAfterRoute);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_TRUE(made[0] == (TALVERN_TriggerHop{sb, sl, db, dl, std::min(sb, db), 0}));
    }
}

TEST_F(ConnectTest, TwoHopsAreMadeAndUndoneAsOneConnection) {
    reserve(alpha_, 3, 0);
    newWrites();
    newLogMessages();
    std::vector<TALVERN_TriggerHop> made;
    ASSERT_EQ(connect(alpha_, 1, 0, 3, 0, &made), TRM_SUCCESS);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0] == (TALVERN_TriggerHop{1, 0, 2, 0, 1, 0}));
    EXPECT_TRUE(made[1] == (TALVERN_TriggerHop{2, 0, 3, 0, 2, 0}));
    // From the source outwards, each hop direction first.
    EXPECT_EQ(newWrites(), (Writes{{0x36, 0x00}, {0x35, 0x01}, {0x38, 0x00}, {0x37, 0x01}}));
    const auto log = newLogMessages();
    EXPECT_TRUE(contains(log, "TALVERN_ChassisTrig_Connect() reserving bus 2, line 0"));
    EXPECT_TRUE(contains(
        log, "TALVERN_ChassisTrig_Connect() routing bus 1, line 0 to bus 2, line 0 through bridge 1"));
    EXPECT_TRUE(contains(
        log, "TALVERN_ChassisTrig_Connect() routing bus 2, line 0 to bus 3, line 0 through bridge 2"));
    EXPECT_EQ(log.back(), "TALVERN_ChassisTrig_Connect(): success");
    // The intermediate 2:0 was reserved by Connect itself for alpha's client.
    TriggerLineEntry middle = line(2, 0);
    EXPECT_EQ(middle.reserved, 1);
    EXPECT_EQ(middle.owner, state().sessions[alpha_].client);
    EXPECT_EQ(middle.routed, 1);
    EXPECT_EQ(middle.routeSourceBus, 1);
    EXPECT_EQ(line(3, 0).routeSourceBus, 2);
    EXPECT_EQ(state().bridgeEnable[0], 0x01);  // read back from the device
    EXPECT_EQ(state().bridgeEnable[1], 0x01);
    // The middle line is somebody's: another client cannot take it.
    EXPECT_EQ(PXISA_ChassisTrig_SetReservation(beta_, 2, 0, 1), TRM_ERROR_RESERVED_BY_OTHER_CLIENT);

    newLogMessages();
    ASSERT_EQ(TALVERN_ChassisTrig_Disconnect(alpha_, 3, 0), TRM_SUCCESS);
    // The destination side first, enable before direction.
    EXPECT_EQ(newWrites(), (Writes{{0x37, 0x00}, {0x38, 0x00}, {0x35, 0x00}, {0x36, 0x00}}));
    EXPECT_TRUE(contains(newLogMessages(), "TALVERN_ChassisTrig_Disconnect() releasing bus 2, line 0"));
    middle = line(2, 0);
    EXPECT_EQ(middle.reserved, 0);
    EXPECT_EQ(middle.routed, 0);
    EXPECT_EQ(line(3, 0).reserved, 1);  // as after ClearRoute
    EXPECT_EQ(line(3, 0).routed, 0);
    EXPECT_EQ(bridgeRegisters(), std::vector<int>(8, 0));
    EXPECT_EQ(state().bridgeEnable[0], 0);
    EXPECT_EQ(state().bridgeEnable[1], 0);
    // Nothing left to undo; the line is still the caller's to disconnect.
    EXPECT_EQ(TALVERN_ChassisTrig_Disconnect(alpha_, 3, 0), TRM_SUCCESS);
    EXPECT_EQ(TALVERN_ChassisTrig_Disconnect(beta_, 3, 0), TRM_ERROR_RESERVED_BY_OTHER_CLIENT);
    EXPECT_EQ(TALVERN_ChassisTrig_Disconnect(alpha_, 3, 1), TRM_ERROR_INVALID_PARAMETER);
}

TEST_F(ConnectTest, AFailedHopLeavesRegistersShadowsAndStateAsBefore) {
    // Something on the bridges already, so that "as before" is not all zero.
    reserve(beta_, 2, 5);
    // Beta's downward route 3:5→2:5 leaves bridge 2's registers nonzero.
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(beta_, 3, 5, 2, 5), TRM_SUCCESS);
    reserve(alpha_, 1, 0);
    // A downward chain (3 -> 2 -> 1) sets direction bits, so a half-programmed
    // hop shows. The second hop's direction write, then its enable write, fails.
    for (int failing : {0x36, 0x35}) {
        SCOPED_TRACE(failing);
        const std::string cacheBefore = readFileOrEmpty(cachePath());
        const std::vector<int> registersBefore = bridgeRegisters();
        ASSERT_TRUE(sim::setWriteFault(failing, true));
        newLogMessages();
        std::int32_t count = -1;
        TALVERN_TriggerHop hops[TALVERN_TRIG_MAX_HOPS] = {};
        // A buffer size of 7, which is still enough for two hops.
        EXPECT_EQ(TALVERN_ChassisTrig_Connect(alpha_, 3, 0, 1, 0, hops, 7, &count), TRM_ERROR_FAILED);
        ASSERT_TRUE(sim::setWriteFault(failing, false));
        EXPECT_EQ(readFileOrEmpty(cachePath()), cacheBefore);
        EXPECT_EQ(bridgeRegisters(), registersBefore);
        const auto log = newLogMessages();
        EXPECT_TRUE(contains(log,
                             "TALVERN_ChassisTrig_Connect() ERROR: setRoute() failed for bus 2, "
                             "line 0 to bus 1, line 0 through bridge 1"));
        EXPECT_TRUE(contains(log,
                             "TALVERN_ChassisTrig_Connect() undoing the route from bus 3, line 0 to "
                             "bus 2, line 0 through bridge 2"));
    }
    // And it works once the device does.
    ASSERT_EQ(connect(alpha_, 3, 0, 1, 0), TRM_SUCCESS);
    // Beta's route survived the failed attempts, and the new chain's middle line is recorded.
    EXPECT_EQ(line(2, 5).routed, 1);
    EXPECT_EQ(line(2, 0).routed, 1);
}

TEST_F(ConnectTest, RefusalsChangeNothingAndSayWhy) {
    reserve(alpha_, 3, 0);
    reserve(beta_, 3, 1);
    const std::string cacheBefore = readFileOrEmpty(cachePath());
    std::int32_t count = -1;
    // Two hops are needed and the buffer holds one: the call is refused but reports the count it
    // would need.
    TALVERN_TriggerHop one[1] = {};
    EXPECT_EQ(TALVERN_ChassisTrig_Connect(alpha_, 1, 0, 3, 0, one, 1, &count),
              TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(count, 2);  // what it would need
    EXPECT_EQ(TALVERN_ChassisTrig_Connect(alpha_, 1, 0, 3, 0, nullptr, 3, &count),
              TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(TALVERN_ChassisTrig_Connect(alpha_, 1, 0, 3, 0, one, -1, &count),
              TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(connect(alpha_, 1, 0, 5, 0), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(connect(alpha_, 1, 0, 3, 8), TRM_ERROR_INVALID_PARAMETER);
    // 3:1 is beta's, which makes it not reserved by alpha rather than reserved by another client.
    EXPECT_EQ(connect(alpha_, 1, 0, 3, 1), TRM_ERROR_LINE_NOT_RESERVED);
    // A line to another line on its own bus has no bridge.
    EXPECT_EQ(connect(alpha_, 3, 1, 3, 0), TRM_ERROR_UNSUPPORTED_ROUTE);
    EXPECT_EQ(connect(1000, 1, 0, 3, 0), TRM_ERROR_SESSION_CLOSED);
    EXPECT_EQ(readFileOrEmpty(cachePath()), cacheBefore);
    EXPECT_TRUE(newWrites().empty());
    // No hop buffer at all is fine.
    EXPECT_EQ(TALVERN_ChassisTrig_Connect(alpha_, 1, 0, 3, 0, nullptr, 0, nullptr), TRM_SUCCESS);
    EXPECT_EQ(connect(alpha_, 1, 0, 3, 0), TRM_ERROR_CONFLICTING_ROUTE);
}

TEST_F(ConnectTest, ASharedIntermediateStaysWhileAnotherChainUsesIt) {
    reserve(alpha_, 3, 0);
    reserve(alpha_, 3, 5);
    ASSERT_EQ(connect(alpha_, 1, 0, 3, 0), TRM_SUCCESS);
    newWrites();
    std::vector<TALVERN_TriggerHop> made;
    ASSERT_EQ(connect(alpha_, 1, 0, 3, 5, &made), TRM_SUCCESS);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0] == (TALVERN_TriggerHop{1, 0, 2, 0, 1, 1}));
    EXPECT_TRUE(made[1] == (TALVERN_TriggerHop{2, 0, 3, 5, 2, 0}));
    EXPECT_EQ(newWrites(), (Writes{{0x38, 0x00}, {0x37, 0x21}}));  // only the new hop

    ASSERT_EQ(TALVERN_ChassisTrig_Disconnect(alpha_, 3, 0), TRM_SUCCESS);
    EXPECT_EQ(line(2, 0).reserved, 1);
    EXPECT_EQ(line(2, 0).routed, 1);
    EXPECT_EQ(device().registers[0x35], 0x01);
    EXPECT_EQ(device().registers[0x37], 0x20);

    ASSERT_EQ(TALVERN_ChassisTrig_Disconnect(alpha_, 3, 5), TRM_SUCCESS);
    EXPECT_EQ(line(2, 0).reserved, 0);
    EXPECT_EQ(line(2, 0).routed, 0);
    EXPECT_EQ(bridgeRegisters(), std::vector<int>(8, 0));
}

TEST_F(ConnectTest, DisconnectStopsAtALineItCannotSwitchOff) {
    reserve(alpha_, 3, 0);
    ASSERT_EQ(connect(alpha_, 1, 0, 3, 0), TRM_SUCCESS);
    // Disconnect works from the destination side: bridge 2's hop goes first, then bridge 1's
    // enable write fails and the call stops there.
    ASSERT_TRUE(sim::setWriteFault(0x35, true));  // bridge 1's enable
    EXPECT_EQ(TALVERN_ChassisTrig_Disconnect(alpha_, 3, 0), TRM_ERROR_FAILED);
    ASSERT_TRUE(sim::setWriteFault(0x35, false));
    EXPECT_EQ(line(3, 0).routed, 0);  // the hop that went stays gone
    EXPECT_EQ(line(2, 0).routed, 1);  // the one that did not stays recorded
    EXPECT_EQ(line(2, 0).reserved, 1);
    EXPECT_EQ(device().registers[0x37], 0x00);
}

}  // namespace
}  // namespace talvern::trm::test
