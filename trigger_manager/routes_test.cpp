// The route calls end to end against the simulated SMBus device: their checks
// in order, what reaches the bridge registers, and what is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "files.h"
#include "paths.h"
#include "sim_chassis_fixture.h"

namespace talvern::trm::test {
namespace {

using talvern::test::readFileOrEmpty;
using Writes = std::vector<std::pair<int, int>>;

// Buses 1, 2 and 3 valid; bridges 1->2 and 2->1 carry every line to every
// line, 2->3 only line 0 to line 0 and line 1 to line 1; nothing 3->2.
class RoutesTest : public SimChassisTest {
  protected:
    void SetUp() override {
        SimChassisTest::SetUp();
        alpha_ = open("alpha");
        beta_ = open("beta");
        describeBuses({1, 2, 3});
        describeBridge(1, 2);
        describeBridge(2, 1);
        describeBridge(2, 3, 0);
        editState([](TriggerManagerState& s) {
            TriggerBridgeEntry& b = s.bridges[2];
            b.lineMap[0] = 0x01;
            b.lineMap[1] = 0x02;
        });
        newWrites();
        newLogMessages();
    }

    void reserve(std::int32_t session, int bus, int line) {
        editState([&](TriggerManagerState& s) {
            TriggerLineEntry& e = s.buses[bus].lines[line];
            e.reserved = 1;
            e.owner = s.sessions[session].client;
        });
    }
    TriggerLineEntry line(int bus, int line) {
        readCache();
        return state().buses[bus].lines[line];
    }
    // The shadows in the cache file equal the device's registers.
    void expectShadowsMatchDevice() {
        readCache();
        const sim::DeviceState d = device();
        EXPECT_EQ(state().bridgeCount, static_cast<std::int8_t>(d.registers[0x34]));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(state().bridgeDirection[k],
                      static_cast<std::int8_t>(d.registers[0x36 + 2 * k]))
                << k;
            EXPECT_EQ(state().bridgeEnable[k], static_cast<std::int8_t>(d.registers[0x35 + 2 * k]))
                << k;
        }
    }

    std::uint32_t alpha_ = 0;
    std::uint32_t beta_ = 0;
};

TEST_F(RoutesTest, RoutesInBothDirectionsAreProgrammedRecordedAndReadBack) {
    reserve(alpha_, 2, 0);
    reserve(alpha_, 1, 3);
    newLogMessages();
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 1, 0, 2, 0), TRM_SUCCESS);
    EXPECT_EQ(newWrites(), (Writes{{0x36, 0x00}, {0x35, 0x01}}));
    auto log = newLogMessages();
    EXPECT_EQ(log.front(),
              "PXISA_ChassisTrig_SetRoute( session: 0, sourceBus: 1, sourceLine: 0, destBus: 2, "
              "destLine: 0)");
    EXPECT_TRUE(contains(log, "setRoute()set triggerbridge 1"));
    EXPECT_TRUE(contains(log, "cacheTrigegrState()"));
    EXPECT_EQ(log.back(), "PXISA_ChassisTrig_SetRoute(): success");
    TriggerLineEntry e = line(2, 0);
    EXPECT_EQ(e.routed, 1);
    EXPECT_EQ(e.routeSourceBus, 1);
    EXPECT_EQ(e.routeSourceLine, 0);
    EXPECT_EQ(e.reserved, 1);
    expectShadowsMatchDevice();

    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 2, 5, 1, 3), TRM_SUCCESS);
    EXPECT_EQ(newWrites(), (Writes{{0x36, 0x08}, {0x35, 0x09}}));
    e = line(1, 3);
    EXPECT_EQ(e.routeSourceBus, 2);
    EXPECT_EQ(e.routeSourceLine, 5);
    expectShadowsMatchDevice();
}

TEST_F(RoutesTest, SetRouteChecksInOrderAndAFailureWritesNothing) {
    reserve(alpha_, 2, 1);
    reserve(alpha_, 3, 0);
    reserve(beta_, 2, 2);
    reserve(alpha_, 2, 4);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 1, 1, 2, 4), TRM_SUCCESS);
    ASSERT_EQ(PXISA_ChassisTrig_CloseChassis(5), TRM_ERROR_SESSION_CLOSED);  // never opened
    newWrites();
    newLogMessages();
    const std::string cacheBefore = readFileOrEmpty(cachePath());

    struct Case {
        const char* what;
        std::uint32_t session;
        int sourceBus, sourceLine, destBus, destLine;
        std::int32_t status;
        const char* logLine;
    };
    const Case cases[] = {
        {"session out of range", 1024, 1, 0, 2, 1, TRM_ERROR_INVALID_PARAMETER,
         "checkSession() invalid session ID"},
        {"session never opened", 5, 1, 0, 2, 1, TRM_ERROR_SESSION_CLOSED,
         "checkSession() session already closed"},
        {"destination line 8", alpha_, 1, 0, 2, 8, TRM_ERROR_INVALID_PARAMETER,
         "PXISA_ChassisTrig_SetRoute() ERROR: invalid bus or line"},
        {"negative source line", alpha_, 1, -1, 2, 1, TRM_ERROR_INVALID_PARAMETER,
         "checkBusAndLine() bus or line outside of limits"},
        {"bus not described", alpha_, 4, 0, 3, 0, TRM_ERROR_INVALID_PARAMETER,
         "checkBusAndLine() bus 4 is not valid"},
        {"line map forbids it", alpha_, 2, 0, 3, 1, TRM_ERROR_UNSUPPORTED_ROUTE,
         "PXISA_ChassisTrig_SetRoute() ERROR: unsupported route"},
        {"only the other direction is described", alpha_, 3, 0, 2, 1, TRM_ERROR_UNSUPPORTED_ROUTE,
         "PXISA_ChassisTrig_SetRoute() ERROR: unsupported route"},
        {"no bridge record, and unreserved", alpha_, 1, 0, 3, 0, TRM_ERROR_UNSUPPORTED_ROUTE,
         "PXISA_ChassisTrig_SetRoute() ERROR: unsupported route"},
        {"destination free", alpha_, 1, 0, 2, 3, TRM_ERROR_LINE_NOT_RESERVED,
         "PXISA_ChassisTrig_SetRoute() ERROR: line not reserved"},
        {"destination held by another client", alpha_, 1, 0, 2, 2, TRM_ERROR_LINE_NOT_RESERVED,
         "PXISA_ChassisTrig_SetRoute() ERROR: line not reserved"},
        {"same route again", alpha_, 1, 1, 2, 4, TRM_ERROR_CONFLICTING_ROUTE,
         "PXISA_ChassisTrig_SetRoute() ERROR: conflicting route"},
        {"another source into a routed line", alpha_, 1, 6, 2, 4, TRM_ERROR_CONFLICTING_ROUTE,
         "PXISA_ChassisTrig_SetRoute() ERROR: conflicting route"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            PXISA_ChassisTrig_SetRoute(c.session, c.sourceBus, c.sourceLine, c.destBus, c.destLine),
            c.status);
        const auto log = newLogMessages();
        EXPECT_TRUE(contains(log, c.logLine));
        EXPECT_FALSE(contains(log, "writeCache(): writing data to cache file"));
    }
    EXPECT_TRUE(newWrites().empty());
    EXPECT_EQ(readFileOrEmpty(cachePath()), cacheBefore);
}

TEST_F(RoutesTest, ABridgeLineAlreadyCarryingTheOtherWayIsAConflict) {
    reserve(alpha_, 2, 3);
    reserve(beta_, 1, 3);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 1, 3, 2, 3), TRM_SUCCESS);
    newWrites();
    // Bridge 1, line 3 drives 1 -> 2; it cannot drive 2 -> 1 as well.
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(beta_, 2, 3, 1, 3), TRM_ERROR_CONFLICTING_ROUTE);
    EXPECT_TRUE(newWrites().empty());
    EXPECT_EQ(line(1, 3).routed, 0);
    // Another line of the same bridge the other way is fine.
    reserve(beta_, 1, 4);
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(beta_, 2, 3, 1, 4), TRM_SUCCESS);
    expectShadowsMatchDevice();
}

TEST_F(RoutesTest, AFailedProgrammingLeavesNothingBehind) {
    reserve(alpha_, 2, 1);
    // No bridges reported.
    editState([](TriggerManagerState& s) { s.bridgeCount = 0; });
    newLogMessages();
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 1, 0, 2, 1), TRM_ERROR_UNSUPPORTED_ROUTE);
    auto log = newLogMessages();
    EXPECT_TRUE(contains(log, "setRoute()no trigger bridges present"));
    EXPECT_TRUE(contains(log, "PXISA_ChassisTrig_SetRoute() ERROR: setRoute() failed"));
    EXPECT_TRUE(newWrites().empty());
    EXPECT_EQ(line(2, 1).routed, 0);

    // The enable write fails: the route recorded before programming is taken
    // out again, the direction written before it goes again, and the shadows
    // hold what the registers hold.
    editState([](TriggerManagerState& s) { s.bridgeCount = 4; });
    ASSERT_TRUE(sim::setWriteFault(0x35, true));
    reserve(alpha_, 1, 0);
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 2, 0, 1, 0), TRM_ERROR_UNSUPPORTED_ROUTE);
    EXPECT_EQ(line(1, 0).routed, 0);
    EXPECT_EQ(state().bridgeDirection[0], 0);
    EXPECT_EQ(state().bridgeEnable[0], 0);
    EXPECT_EQ(device().registers[0x35], 0);
    EXPECT_EQ(device().registers[0x36], 0);
    expectShadowsMatchDevice();
    ASSERT_TRUE(sim::setWriteFault(0x35, false));
    newWrites();
    // An upward route on another line afterwards starts from those shadows.
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 1, 0, 2, 1), TRM_SUCCESS);
    EXPECT_EQ(newWrites(), (Writes{{0x36, 0x00}, {0x35, 0x02}}));
    expectShadowsMatchDevice();
}

TEST_F(RoutesTest, ClearRouteChecksAndSwitchesTheBridgeOff) {
    reserve(alpha_, 2, 0);
    reserve(beta_, 2, 1);
    reserve(alpha_, 1, 5);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 2, 5, 1, 5), TRM_SUCCESS);
    newWrites();
    newLogMessages();

    struct Case {
        const char* what;
        int bus, line;
        std::int32_t status;
        const char* logLine;
    };
    const Case refusals[] = {
        {"line 8", 2, 8, TRM_ERROR_INVALID_PARAMETER,
         "PXISA_ChassisTrig_ClearRoute() ERROR: invalid bus or line"},
        {"bus not described", 5, 0, TRM_ERROR_INVALID_PARAMETER,
         "checkBusAndLine() bus 5 is not valid"},
        {"free line", 2, 7, TRM_ERROR_INVALID_PARAMETER,
         "PXISA_ChassisTrig_ClearRoute() ERROR: line not reserved"},
        {"another client's line", 2, 1, TRM_ERROR_RESERVED_BY_OTHER_CLIENT,
         "PXISA_ChassisTrig_ClearRoute() ERROR: invalid client"},
    };
    const std::string cacheBefore = readFileOrEmpty(cachePath());
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PXISA_ChassisTrig_ClearRoute(alpha_, c.bus, c.line), c.status);
        EXPECT_TRUE(contains(newLogMessages(), c.logLine));
    }
    EXPECT_EQ(readFileOrEmpty(cachePath()), cacheBefore);

    // Reserved, no route: success without touching the bridge.
    EXPECT_EQ(PXISA_ChassisTrig_ClearRoute(alpha_, 2, 0), TRM_SUCCESS);
    EXPECT_TRUE(newWrites().empty());
    auto log = newLogMessages();
    EXPECT_EQ(log.front(), "PXISA_ChassisTrig_ClearRoute( session: 0, destBus: 2, destLine: 0)");
    EXPECT_EQ(log.back(), "PXISA_ChassisTrig_ClearRoute(): success");

    // The enable register refuses: -1, the route stays in the record and the bridge.
    ASSERT_TRUE(sim::setWriteFault(0x35, true));
    EXPECT_EQ(PXISA_ChassisTrig_ClearRoute(alpha_, 1, 5), TRM_ERROR_FAILED);
    EXPECT_TRUE(
        contains(newLogMessages(), "PXISA_ChassisTrig_ClearRoute() ERROR: clearRoute failed"));
    EXPECT_EQ(line(1, 5).routed, 1);
    EXPECT_EQ(newWrites(), (Writes{{0x36, 0x20}}));  // the bridge's direction byte back
    EXPECT_EQ(device().registers[0x35], 0x20);
    EXPECT_EQ(device().registers[0x36], 0x20);
    ASSERT_TRUE(sim::setWriteFault(0x35, false));

    EXPECT_EQ(PXISA_ChassisTrig_ClearRoute(alpha_, 1, 5), TRM_SUCCESS);
    EXPECT_EQ(newWrites(), (Writes{{0x35, 0x00}, {0x36, 0x00}}));
    const TriggerLineEntry e = line(1, 5);
    EXPECT_EQ(e.routed, 0);
    EXPECT_EQ(e.reserved, 1);
    EXPECT_EQ(e.routeSourceBus, 2);  // kept, as the record leaves it
    expectShadowsMatchDevice();
}

// Every success reads the bridges back before the cache is written, so a
// register changed behind the trigger manager's back shows up in the cache
// (here a direction register, which drives nothing by itself); a refused call
// leaves the cache file as it was, a failed one records what the registers hold.
TEST_F(RoutesTest, OnlySuccessesRefreshTheShadowsAndWriteTheCache) {
    reserve(alpha_, 2, 0);
    reserve(alpha_, 2, 1);
    int marker = 0x70;
    auto expectAfter = [&](const char* what, auto call, std::int32_t status, bool written) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(sim::setRegister(0x3C, static_cast<std::uint8_t>(++marker)));
        const std::string before = readFileOrEmpty(cachePath());
        EXPECT_EQ(call(), status);
        if (written) {
            readCache();
            EXPECT_EQ(state().bridgeDirection[3], marker);
        } else {
            EXPECT_EQ(readFileOrEmpty(cachePath()), before);
        }
    };
    expectAfter("route", [&] { return PXISA_ChassisTrig_SetRoute(alpha_, 1, 0, 2, 0); },
                TRM_SUCCESS, true);
    expectAfter("conflicting route", [&] { return PXISA_ChassisTrig_SetRoute(alpha_, 1, 1, 2, 0); },
                TRM_ERROR_CONFLICTING_ROUTE, false);
    expectAfter("clear without a route", [&] { return PXISA_ChassisTrig_ClearRoute(alpha_, 2, 1); },
                TRM_SUCCESS, true);
    ASSERT_TRUE(sim::setWriteFault(0x35, true));
    expectAfter("clear refused by the bridge",
                [&] { return PXISA_ChassisTrig_ClearRoute(alpha_, 2, 0); }, TRM_ERROR_FAILED,
                true);
    ASSERT_TRUE(sim::setWriteFault(0x35, false));
    expectAfter("clear", [&] { return PXISA_ChassisTrig_ClearRoute(alpha_, 2, 0); }, TRM_SUCCESS,
                true);
    expectAfter("clear all", [&] { return PXISA_ChassisTrig_ClearAllRoutesAndReservations(alpha_); },
                TRM_SUCCESS, true);
}

TEST_F(RoutesTest, ClearAllTakesTheCallersLinesOnly) {
    reserve(alpha_, 2, 0);
    reserve(alpha_, 1, 2);
    reserve(alpha_, 3, 1);
    reserve(beta_, 2, 6);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 1, 0, 2, 0), TRM_SUCCESS);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 2, 4, 1, 2), TRM_SUCCESS);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(beta_, 1, 6, 2, 6), TRM_SUCCESS);
    newWrites();
    newLogMessages();

    EXPECT_EQ(PXISA_ChassisTrig_ClearAllRoutesAndReservations(alpha_), TRM_SUCCESS);
    const std::string n = "PXISA_ChassisTrig_ClearAllRoutesAndReservations";
    std::vector<std::string> progress;
    for (const std::string& l : newLogMessages()) {
        if (l.rfind(n, 0) == 0) progress.push_back(l);
    }
    const std::vector<std::string> expected = {
        n + " (session: 0)",
        n + "() clearing routing for destination bus 1, line 2",
        n + "() clearing reservation for bus 1, line 2",
        n + "() clearing routing for destination bus 2, line 0",
        n + "() clearing reservation for bus 2, line 0",
        n + "() clearing reservation for bus 3, line 1",
    };
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(newWrites(), (Writes{{0x35, 0x41}, {0x36, 0x00}, {0x35, 0x40}, {0x36, 0x00}}));
    for (auto [b, l] : {std::pair{2, 0}, std::pair{1, 2}, std::pair{3, 1}}) {
        EXPECT_EQ(line(b, l).reserved, 0);
        EXPECT_EQ(line(b, l).routed, 0);
    }
    const TriggerLineEntry other = line(2, 6);
    EXPECT_EQ(other.reserved, 1);
    EXPECT_EQ(other.routed, 1);
    EXPECT_EQ(device().registers[0x35], 0x40);
    expectShadowsMatchDevice();
}

TEST_F(RoutesTest, ClearAllWithAClosedSessionOrAStuckBridge) {
    reserve(alpha_, 2, 0);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 1, 0, 2, 0), TRM_SUCCESS);
    const std::int32_t spare = open("alpha");
    ASSERT_EQ(PXISA_ChassisTrig_CloseChassis(alpha_), TRM_SUCCESS);
    EXPECT_EQ(PXISA_ChassisTrig_ClearAllRoutesAndReservations(alpha_), TRM_ERROR_SESSION_CLOSED);
    EXPECT_EQ(line(2, 0).reserved, 1);
    EXPECT_EQ(line(2, 0).routed, 1);

    // A route the bridge will not let go of stays recorded; the line is released.
    reserve(spare, 3, 3);
    ASSERT_TRUE(sim::setWriteFault(0x35, true));
    newLogMessages();
    EXPECT_EQ(PXISA_ChassisTrig_ClearAllRoutesAndReservations(spare), TRM_ERROR_FAILED);
    EXPECT_TRUE(contains(newLogMessages(),
                         "PXISA_ChassisTrig_ClearAllRoutesAndReservations() ERROR: clearRoute "
                         "failed for destination "
                         "bus 2, line 0"));
    EXPECT_EQ(line(2, 0).reserved, 0);
    EXPECT_EQ(line(2, 0).routed, 1);
    EXPECT_EQ(line(3, 3).reserved, 0);
    EXPECT_EQ(device().registers[0x35], 0x01);
    expectShadowsMatchDevice();
}

// The record never claims less than the bridges drive: a route reaches the
// cache file before the first register write, and leaves it only after the
// registers let go, so a process that dies in between leaves a record that
// claims too much, never a bridge driving an unrecorded line.
TEST_F(RoutesTest, TheRouteIsRecordedBeforeProgrammingAndUnrecordedAfterClearing) {
    reserve(alpha_, 2, 0);
    newLogMessages();
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 1, 0, 2, 0), TRM_SUCCESS);
    auto log = newLogMessages();
    const auto firstOf = [&](const std::string& text) {
        return std::find(log.begin(), log.end(), text) - log.begin();
    };
    EXPECT_LT(firstOf("writeCache(): writing data to cache file"), firstOf("SMBusWrite()"));
    EXPECT_LT(firstOf("SMBusWrite()"), static_cast<std::ptrdiff_t>(log.size()));

    ASSERT_EQ(PXISA_ChassisTrig_ClearRoute(alpha_, 2, 0), TRM_SUCCESS);
    log = newLogMessages();
    EXPECT_LT(firstOf("SMBusWrite()"), firstOf("writeCache(): writing data to cache file"));
    EXPECT_LT(firstOf("writeCache(): writing data to cache file"),
              static_cast<std::ptrdiff_t>(log.size()));
}

// A bridge driving a line that no record shows (a process died between the
// register writes and the state write, or the registers changed behind the
// record): the line is taken for every other route, and its holder can clear it.
TEST_F(RoutesTest, ALineDrivenWithoutARecordIsRefusedAndItsHolderCanClearIt) {
    describeBridge(3, 2);
    // Bridge 1 drives bus 2 line 0 upwards from bus 1; the shadows see it.
    ASSERT_TRUE(sim::setRegister(0x35, 0x01));
    editState([](TriggerManagerState&) { cacheTrigegrState(); });
    reserve(beta_, 2, 0);
    newWrites();
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(beta_, 3, 0, 2, 0), TRM_ERROR_CONFLICTING_ROUTE);
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(beta_, 1, 0, 2, 0), TRM_ERROR_CONFLICTING_ROUTE);
    EXPECT_TRUE(newWrites().empty());
    // Bridge 1 line 0 is also taken the other way.
    reserve(alpha_, 1, 0);
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 2, 0, 1, 0), TRM_ERROR_CONFLICTING_ROUTE);
    EXPECT_TRUE(newWrites().empty());

    EXPECT_EQ(PXISA_ChassisTrig_ClearRoute(beta_, 2, 0), TRM_SUCCESS);
    EXPECT_EQ(newWrites(), (Writes{{0x35, 0x00}, {0x36, 0x00}}));
    expectShadowsMatchDevice();
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(beta_, 3, 0, 2, 0), TRM_SUCCESS);
    expectShadowsMatchDevice();
}

// A damaged state file is rebuilt from the description and the registers: the
// bridges keep driving, and what they drive shows as routed lines that whoever
// reserves them can clear.
TEST_F(RoutesTest, ARebuildKeepsTheRegistersAndMarksWhatTheyDrive) {
    reserve(alpha_, 2, 3);
    reserve(alpha_, 1, 5);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 1, 3, 2, 3), TRM_SUCCESS);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 2, 5, 1, 5), TRM_SUCCESS);
    ASSERT_TRUE(talvern::test::writeFile(cachePath(), "damaged"));
    readCache();
    newWrites();
    const sim::DeviceState before = device();
    EXPECT_EQ(before.registers[0x35], 0x28);
    EXPECT_EQ(before.registers[0x36], 0x20);
    const TriggerLineEntry up = state().buses[2].lines[3];
    EXPECT_EQ(up.routed, 1);
    EXPECT_EQ(up.reserved, 0);
    EXPECT_EQ(up.routeSourceBus, 1);
    EXPECT_EQ(up.routeSourceLine, 3);  // the registers do not name the source line
    const TriggerLineEntry down = state().buses[1].lines[5];
    EXPECT_EQ(down.routed, 1);
    EXPECT_EQ(down.routeSourceBus, 2);
    EXPECT_EQ(state().buses[2].lines[5].routed, 0);
    EXPECT_EQ(state().buses[1].lines[3].routed, 0);

    // The rebuild dropped the sessions and the descriptions of the fixture.
    describeBuses({1, 2, 3});
    describeBridge(1, 2);
    const std::int32_t gamma = open("gamma");
    reserve(gamma, 2, 3);
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(gamma, 1, 3, 2, 3), TRM_ERROR_CONFLICTING_ROUTE);
    EXPECT_EQ(PXISA_ChassisTrig_ClearRoute(gamma, 2, 3), TRM_SUCCESS);
    EXPECT_EQ(newWrites(), (Writes{{0x35, 0x20}, {0x36, 0x20}}));
    EXPECT_EQ(line(2, 3).routed, 0);
    expectShadowsMatchDevice();
}

// Both the enable write and its read-back fail: the shadow keeps what the
// register last took, not the value that never reached it.
TEST_F(RoutesTest, ClearAllKeepsTheShadowOfARegisterThatTookNothing) {
    reserve(alpha_, 2, 4);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(alpha_, 1, 4, 2, 4), TRM_SUCCESS);
    ASSERT_TRUE(sim::setWriteFault(0x35, true));
    ASSERT_TRUE(sim::setReadFault(0x35, true));
    EXPECT_EQ(PXISA_ChassisTrig_ClearAllRoutesAndReservations(alpha_), TRM_ERROR_FAILED);
    ASSERT_TRUE(sim::setWriteFault(0x35, false));
    ASSERT_TRUE(sim::setReadFault(0x35, false));
    EXPECT_EQ(device().registers[0x35], 0x10);
    EXPECT_EQ(line(2, 4).routed, 1);
    expectShadowsMatchDevice();
}

}  // namespace
}  // namespace talvern::trm::test

namespace talvern::trm::test {
namespace {

// The sample chassis (sim/pxisys.ini: buses 1-3, bridges both ways between
// neighbours, 3 -> 2 with line 0 also to line 1) through the exported calls only.
class SampleChassisTest : public SimChassisTest {
  protected:
    void SetUp() override {
        SimChassisTest::SetUp();
        const std::filesystem::path sample =
            std::filesystem::path(talvern::test::programPath("simctl")).parent_path() / "samples" /
            "pxisys.ini";
        std::string text;
        ASSERT_TRUE(talvern::test::readFile(sample.string(), &text)) << sample;
        ASSERT_TRUE(talvern::test::writeFile(
            platform::fixedPath(platform::FixedPath::SystemDescription), text));
        ASSERT_TRUE(sim::resetDevice(2));
        scope_ = static_cast<std::uint32_t>(open("scope"));
        dmm_ = static_cast<std::uint32_t>(open("dmm"));
        newWrites();
    }
    std::int32_t lineInfo(std::uint32_t session, int bus, int line,
                          std::int32_t* sourceBus = nullptr, std::int32_t* sourceLine = nullptr,
                          std::string* owner = nullptr) {
        std::int32_t state = -1, sb = -1, sl = -1;
        char label[256] = "untouched";
        EXPECT_EQ(PXISA_ChassisTrig_GetLineInformation(session, bus, line, &state, &sb, &sl, label),
                  TRM_SUCCESS);
        if (sourceBus) *sourceBus = sb;
        if (sourceLine) *sourceLine = sl;
        if (owner) *owner = label;
        return state;
    }

    // Every recorded route is driven by its bridge, every line a bridge drives
    // is recorded as a route from the bridge's other bus, and the shadows hold
    // the registers.
    void expectRecordsFollowRegisters() {
        readCache();
        const TriggerManagerState& s = state();
        const sim::DeviceState d = device();
        for (int k = 1; k <= 4; ++k) {
            const int enable = d.registers[0x33 + 2 * k];
            const int direction = d.registers[0x34 + 2 * k];
            EXPECT_EQ(static_cast<std::uint8_t>(s.bridgeEnable[k - 1]), enable) << "bridge " << k;
            EXPECT_EQ(static_cast<std::uint8_t>(s.bridgeDirection[k - 1]), direction) << "bridge " << k;
            for (int line = 0; line < 8; ++line) {
                for (int dest : {k, k + 1}) {
                    const int source = dest == k ? k + 1 : k;
                    const bool down = ((direction >> line) & 1) != 0;
                    const bool driven = ((enable >> line) & 1) != 0 && down == (dest == k);
                    const TriggerLineEntry& e = s.buses[dest].lines[line];
                    EXPECT_EQ(e.routed != 0 && e.routeSourceBus == source, driven)
                        << "bus " << dest << " line " << line << " from bus " << source;
                }
            }
        }
    }
    // A fresh state and device, with the two sessions open again.
    void startAfresh() {
        ASSERT_TRUE(sim::resetDevice(2));
        // Windows keeps a deleted file that is still open: let go of it first.
        closeStateFile();
        ASSERT_TRUE(platform::deleteFile(cachePath()));
        scope_ = static_cast<std::uint32_t>(open("scope"));
        dmm_ = static_cast<std::uint32_t>(open("dmm"));
        newWrites();
        newLogMessages();
    }
    std::int32_t connect(std::uint32_t session, int sourceBus, int sourceLine, int destBus, int destLine) {
        TALVERN_TriggerHop hops[TALVERN_TRIG_MAX_HOPS];
        std::int32_t count = 0;
        return TALVERN_ChassisTrig_Connect(session, sourceBus, sourceLine, destBus, destLine, hops,
                                           TALVERN_TRIG_MAX_HOPS, &count);
    }

    std::uint32_t scope_ = 0;
    std::uint32_t dmm_ = 0;
};

// A register that does not take a write (it fails, or it is acknowledged and
// the register keeps its byte) fails each programming call with the status it
// uses for that, the failed bridge gets its bytes from before back, and the
// records show exactly what the registers drive.
TEST_F(SampleChassisTest, ARegisterThatDoesNotTakeAWriteFailsTheCallAndTheRecordsFollowTheRegisters) {
    const auto routed = [&] {
        ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 2, 0, 1), TRM_SUCCESS);
        ASSERT_EQ(PXISA_ChassisTrig_SetRoute(scope_, 1, 0, 2, 0), TRM_SUCCESS);
    };
    const auto connected = [&] {
        ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 3, 0, 1), TRM_SUCCESS);
        ASSERT_EQ(connect(scope_, 1, 0, 3, 0), TRM_SUCCESS);
    };
    const auto downwardReserved = [&] {
        ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 1, 3, 1), TRM_SUCCESS);
    };
    struct Case {
        const char* what;
        std::function<void()> before;
        int faultRegister;
        bool acknowledged;  // the write reports success and the register keeps its byte
        int failedBridge;
        std::function<std::int32_t()> call;
        std::int32_t status;
        const char* line;  // a log line the call must write, or null
    };
    const Case cases[] = {
        {"SetRoute, enable not taken", downwardReserved, 0x35, true, 1,
         [&] { return PXISA_ChassisTrig_SetRoute(scope_, 2, 3, 1, 3); }, TRM_ERROR_UNSUPPORTED_ROUTE,
         "setRoute(): ERROR: register 53 written 8, read back 0"},
        {"SetRoute, direction not taken", downwardReserved, 0x36, true, 1,
         [&] { return PXISA_ChassisTrig_SetRoute(scope_, 2, 3, 1, 3); }, TRM_ERROR_UNSUPPORTED_ROUTE,
         "setRoute(): ERROR: register 54 written 8, read back 0"},
        // The direction written before the failed enable write goes again.
        {"SetRoute, enable write fails", downwardReserved, 0x35, false, 1,
         [&] { return PXISA_ChassisTrig_SetRoute(scope_, 2, 3, 1, 3); }, TRM_ERROR_UNSUPPORTED_ROUTE,
         "setRoute(): restoring triggerbridge 1"},
        {"ClearRoute, enable not taken", routed, 0x35, true, 1,
         [&] { return PXISA_ChassisTrig_ClearRoute(scope_, 2, 0); }, TRM_ERROR_FAILED,
         "clearRoute(): ERROR: register 53 written 0, read back 1"},
        {"ClearAll, enable not taken", routed, 0x35, true, 1,
         [&] { return PXISA_ChassisTrig_ClearAllRoutesAndReservations(scope_); }, TRM_ERROR_FAILED,
         "clearRoute(): ERROR: register 53 written 0, read back 1"},
        {"Connect, second bridge's enable not taken", [&] {
             ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 3, 0, 1), TRM_SUCCESS);
         },
         0x37, true, 2, [&] { return connect(scope_, 1, 0, 3, 0); }, TRM_ERROR_FAILED,
         "setRoute(): ERROR: register 55 written 1, read back 0"},
        {"Disconnect, first bridge's enable not taken", connected, 0x35, true, 1,
         [&] { return TALVERN_ChassisTrig_Disconnect(scope_, 3, 0); }, TRM_ERROR_FAILED,
         "clearRoute(): ERROR: register 53 written 0, read back 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startAfresh();
        c.before();
        const sim::DeviceState before = device();
        ASSERT_TRUE(c.acknowledged ? sim::setDroppedWrite(c.faultRegister, true)
                                   : sim::setWriteFault(c.faultRegister, true));
        newLogMessages();
        EXPECT_EQ(c.call(), c.status);
        ASSERT_TRUE(sim::setDroppedWrite(c.faultRegister, false));
        ASSERT_TRUE(sim::setWriteFault(c.faultRegister, false));
        const sim::DeviceState after = device();
        EXPECT_EQ(after.registers[0x33 + 2 * c.failedBridge], before.registers[0x33 + 2 * c.failedBridge]);
        EXPECT_EQ(after.registers[0x34 + 2 * c.failedBridge], before.registers[0x34 + 2 * c.failedBridge]);
        if (c.line != nullptr) EXPECT_TRUE(contains(newLogMessages(), c.line)) << c.line;
        expectRecordsFollowRegisters();
    }
    // What each failure left: a route kept only where its bridge still drives.
    readCache();
    EXPECT_EQ(state().buses[2].lines[0].routed, 1);  // the chain's first hop
    EXPECT_EQ(state().buses[3].lines[0].routed, 0);
}

// A state image whose shadows the records do not explain is not pushed into a
// bridge: the next call reads the bridges back first.
TEST_F(SampleChassisTest, ShadowsThatDisagreeWithTheRecordsAreReadBackBeforeProgramming) {
    struct Case {
        const char* what;
        std::function<void(TriggerManagerState&)> damage;
        std::uint8_t enable;  // register 0x35 after the route into bus 2 line 5
    };
    const Case cases[] = {
        {"an enable bit no route explains", [](TriggerManagerState& s) { s.bridgeEnable[0] |= 0x08; }, 0x21},
        {"a recorded route's enable bit cleared", [](TriggerManagerState& s) { s.bridgeEnable[0] &= ~0x01; }, 0x21},
        {"a recorded route's direction bit turned", [](TriggerManagerState& s) { s.bridgeDirection[0] |= 0x01; }, 0x21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startAfresh();
        ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 2, 0, 1), TRM_SUCCESS);
        ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 2, 5, 1), TRM_SUCCESS);
        ASSERT_EQ(PXISA_ChassisTrig_SetRoute(scope_, 1, 0, 2, 0), TRM_SUCCESS);
        readCache();
        c.damage(state());
        writeCache();
        newLogMessages();
        ASSERT_EQ(PXISA_ChassisTrig_SetRoute(scope_, 1, 5, 2, 5), TRM_SUCCESS);
        EXPECT_TRUE(contains(newLogMessages(),
                             "PXISA_ChassisTrig_SetRoute: the bridge shadows disagree with the recorded routes: "
                             "reading the bridges back"));
        EXPECT_EQ(device().registers[0x35], c.enable);
        EXPECT_EQ(device().registers[0x36], 0x00);
        expectRecordsFollowRegisters();
    }
}

TEST_F(SampleChassisTest, RoutesThroughTheDescribedBridgesAreReportedByLineInformation) {
    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 2, 0, 1), TRM_SUCCESS);
    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(dmm_, 2, 1, 1), TRM_SUCCESS);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(scope_, 1, 0, 2, 0), TRM_SUCCESS);
    std::int32_t sb = -1, sl = -1;
    std::string owner;
    EXPECT_EQ(lineInfo(dmm_, 2, 0, &sb, &sl, &owner), 2);
    EXPECT_EQ(sb, 1);
    EXPECT_EQ(sl, 0);
    EXPECT_EQ(owner, "scope");

    // Line mapping spec 2: from bus 3, line 0 may also drive line 1; line 1 only line 1.
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(dmm_, 3, 0, 2, 1), TRM_SUCCESS);
    EXPECT_EQ(newWrites(), (Writes{{0x36, 0x00}, {0x35, 0x01}, {0x38, 0x02}, {0x37, 0x02}}));
    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(dmm_, 2, 2, 1), TRM_SUCCESS);
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(dmm_, 3, 1, 2, 2), TRM_ERROR_UNSUPPORTED_ROUTE);
    // Bus 1 to bus 3 skips a segment: no bridge record.
    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(dmm_, 3, 4, 1), TRM_SUCCESS);
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(dmm_, 1, 4, 3, 4), TRM_ERROR_UNSUPPORTED_ROUTE);
    // Bus 0 is not in the description.
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(dmm_, 0, 4, 1, 4), TRM_ERROR_INVALID_PARAMETER);

    EXPECT_EQ(PXISA_ChassisTrig_ClearAllRoutesAndReservations(dmm_), TRM_SUCCESS);
    EXPECT_EQ(lineInfo(scope_, 2, 1), 0);
    EXPECT_EQ(lineInfo(scope_, 2, 0), 2);
    const sim::DeviceState d = device();
    EXPECT_EQ(d.registers[0x37], 0x00);
    EXPECT_EQ(d.registers[0x38], 0x00);
    EXPECT_EQ(d.registers[0x35], 0x01);
}

TEST_F(SampleChassisTest, ARouteOutlivesItsReleasedLineAndTheNextHolderMayClearIt) {
    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 1, 6, 1), TRM_SUCCESS);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(scope_, 2, 6, 1, 6), TRM_SUCCESS);
    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 1, 6, 0), TRM_SUCCESS);
    EXPECT_EQ(lineInfo(dmm_, 1, 6), 0);
    EXPECT_EQ(device().registers[0x35], 0x40);  // the bridge still drives it

    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(dmm_, 1, 6, 1), TRM_SUCCESS);
    std::int32_t sb = -1, sl = -1;
    EXPECT_EQ(lineInfo(dmm_, 1, 6, &sb, &sl), 2);
    EXPECT_EQ(sb, 2);
    EXPECT_EQ(sl, 6);
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(dmm_, 2, 6, 1, 6), TRM_ERROR_CONFLICTING_ROUTE);
    newWrites();
    EXPECT_EQ(PXISA_ChassisTrig_ClearRoute(dmm_, 1, 6), TRM_SUCCESS);
    EXPECT_EQ(newWrites(), (Writes{{0x35, 0x00}, {0x36, 0x00}}));
    EXPECT_EQ(lineInfo(scope_, 1, 6), 1);
}

}  // namespace
}  // namespace talvern::trm::test
