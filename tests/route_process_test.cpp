// Routes shared between processes: set through pxictl in one process, seen and
// cleared in another, with one simulated SMBus device behind all of them.
#include <algorithm>
#include <chrono>
#include <thread>

#include "sim_chassis_fixture.h"

namespace talvern::trm::test {
namespace {

using talvern::test::programPath;
using talvern::test::runProgram;

class RouteProcessTest : public SimChassisTest {
  protected:
    void SetUp() override {
        SimChassisTest::SetUp();
        session_ = static_cast<std::uint32_t>(open("scope"));
        describeBuses({1, 2, 3});
        describeBridge(1, 2);
        describeBridge(3, 2);
        editState([&](TriggerManagerState& s) {
            for (int line : {0, 5}) {
                s.buses[2].lines[line].reserved = 1;
                s.buses[2].lines[line].owner = s.sessions[session_].client;
            }
        });
    }

    int pxictl(const std::vector<std::string>& args) {
        return runProgram(programPath("pxictl"), args);
    }

    std::uint32_t session_ = 0;
};

// With logging on, threads start and end while another thread of the process
// holds the global mutex and loads the system module (a rebuild on every call).
// A thread notification that waited for the mutex would hang the process for
// good; the deadline turns that into a failure.
TEST_F(RouteProcessTest, ThreadsStartingAndEndingDuringCallsDoNotHangTheProcess) {
    talvern::test::ChildProcess churn = talvern::test::ChildProcess::start(programPath("thread_churn"), {"40"});
    int waitedMs = 0;
    while (churn.isRunning() && waitedMs < 120000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waitedMs += 50;
    }
    if (churn.isRunning()) {
        churn.kill();
        FAIL() << "thread_churn still running after two minutes: deadlocked";
    }
    EXPECT_EQ(churn.wait(), 0);
    const auto log = newLogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "readCache(): cache file does not exist"), log.end());
}

TEST_F(RouteProcessTest, RouteSetByOneProcessIsSeenAndClearedByAnother) {
    const std::string s = std::to_string(session_);
    ASSERT_EQ(pxictl({"route", s, "1", "0", "2", "0"}), 0);
    ASSERT_EQ(pxictl({"route", s, "3", "5", "2", "5"}), 0);
    // Refused in the other process with its status code.
    EXPECT_EQ(pxictl({"route", s, "1", "1", "2", "0"}), 1);

    readCache();
    const TriggerLineEntry& e = state().buses[2].lines[0];
    EXPECT_EQ(e.routed, 1);
    EXPECT_EQ(e.routeSourceBus, 1);
    EXPECT_EQ(state().bridgeEnable[0], 0x01);  // read back there from the device
    EXPECT_EQ(state().bridgeEnable[1], 0x20);
    EXPECT_EQ(state().bridgeDirection[1], 0x20);
    const sim::DeviceState d = device();
    EXPECT_EQ(d.registers[0x35], 0x01);
    EXPECT_EQ(d.registers[0x37], 0x20);
    EXPECT_EQ(d.registers[0x38], 0x20);

    EXPECT_EQ(PXISA_ChassisTrig_ClearRoute(session_, 2, 0), TRM_SUCCESS);
    EXPECT_EQ(device().registers[0x35], 0x00);
    // And the rest from a third process.
    EXPECT_EQ(pxictl({"clear-all", s}), 0);
    readCache();
    EXPECT_EQ(state().buses[2].lines[5].reserved, 0);
    EXPECT_EQ(state().buses[2].lines[5].routed, 0);
    EXPECT_EQ(device().registers[0x37], 0x00);
    EXPECT_EQ(device().registers[0x38], 0x00);
    EXPECT_EQ(pxictl({"unroute", s, "2", "5"}), 1);  // free now: TRM_ERROR_INVALID_PARAMETER
}

TEST_F(RouteProcessTest, TheCallAfterAHolderDiedReadsTheShadowsBack) {
    // A process holding the mutex programs bridge 1 to drive bus 1 line 2 from
    // bus 2 and dies before it writes the state.
    const std::string ready = root_->under("holder-ready");
    talvern::test::ChildProcess holder =
        talvern::test::ChildProcess::start(programPath("lock_holder"), {"Global\\TRM_Mutex", ready});
    ASSERT_TRUE(talvern::test::waitForFile(ready, 30000));
    ASSERT_TRUE(sim::setRegister(0x36, 0x04));
    ASSERT_TRUE(sim::setRegister(0x35, 0x04));
    holder.kill();

    // Any next call takes the shadows from the registers again...
    open("meter");
    readCache();
    EXPECT_EQ(state().bridgeDirection[0], 0x04);
    EXPECT_EQ(state().bridgeEnable[0], 0x04);
    // ...so that another line of the bridge keeps line 2 as it is.
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(session_, 1, 5, 2, 5), TRM_SUCCESS);
    EXPECT_EQ(device().registers[0x35], 0x24);
    EXPECT_EQ(device().registers[0x36], 0x04);
}

// A holder killed after it recorded a route and before it programmed the
// bridge: the next caller reads the bridges back and drops the route that no
// bridge drives; the line stays reserved by its client.
TEST_F(RouteProcessTest, ARouteAKilledHolderRecordedButNeverProgrammedIsDropped) {
    const std::string ready = root_->under("holder-ready");
    talvern::test::ChildProcess holder =
        talvern::test::ChildProcess::start(programPath("lock_holder"), {"Global\\TRM_Mutex", ready});
    ASSERT_TRUE(talvern::test::waitForFile(ready, 30000));
    editState([&](TriggerManagerState& s) {
        TriggerLineEntry& e = s.buses[2].lines[0];
        e.routed = 1;
        e.routeSourceBus = 1;
        e.routeSourceLine = 0;
    });
    holder.kill();
    newLogMessages();

    std::int32_t reserveState = -1, sourceBus = -1, sourceLine = -1;
    char owner[256] = {};
    ASSERT_EQ(PXISA_ChassisTrig_GetLineInformation(session_, 2, 0, &reserveState, &sourceBus, &sourceLine, owner),
              TRM_SUCCESS);
    EXPECT_EQ(reserveState, 1);
    EXPECT_STREQ(owner, "scope");
    EXPECT_EQ(device().registers[0x35], 0x00);
    EXPECT_TRUE(contains(newLogMessages(),
                         "reconcileRoutes(): bus 2, line 0: route from bus 1, line 0 dropped: triggerbridge 1 does not drive it"));
    // And the same route can be made now.
    EXPECT_EQ(PXISA_ChassisTrig_SetRoute(session_, 1, 0, 2, 0), TRM_SUCCESS);
    EXPECT_EQ(device().registers[0x35], 0x01);
}

#if !defined(_WIN32)
// Calls that only read the state or only log (pxictl show; a host that loads
// and unloads the library with logging on) take the lock after a holder died
// but do not read the bridges back: they leave the dead holder's mark for the
// next call, which reads them back and keeps the holder's route driven.
// (Windows reports an abandoned mutex to one wait only; the mark lives in the
// process that saw it.)
TEST_F(RouteProcessTest, AHolderDeathOutlivesCallsThatDoNotRecover) {
    struct Reader {
        const char* what;
        std::string program;
        std::vector<std::string> args;
    };
    const Reader readers[] = {
        {"pxictl show", programPath("pxictl"), {"show"}},
        {"a load and unload with logging on", programPath("library_host"), {"TALVERNTriggerManager"}},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(PXISA_ChassisTrig_ClearRoute(session_, 2, 0), TRM_SUCCESS);
        ASSERT_EQ(PXISA_ChassisTrig_ClearRoute(session_, 2, 5), TRM_SUCCESS);
        // The holder switched bus 2 line 0 on in bridge 1 and died before the
        // state said so. The records and the shadows agree with each other,
        // so only the dead holder's mark can tell the next caller.
        const std::string ready = root_->under("holder-ready");
        talvern::test::ChildProcess holder =
            talvern::test::ChildProcess::start(programPath("lock_holder"), {"Global\\TRM_Mutex", ready});
        ASSERT_TRUE(talvern::test::waitForFile(ready, 30000));
        ASSERT_TRUE(sim::setRegister(0x35, 0x01));
        holder.kill();
        talvern::test::removeTree(ready);
        std::string out;
        ASSERT_EQ(talvern::test::runProgram(r.program, r.args, &out), 0);
        newLogMessages();

        ASSERT_EQ(PXISA_ChassisTrig_SetRoute(session_, 1, 5, 2, 5), TRM_SUCCESS);
        const auto log = newLogMessages();
        EXPECT_TRUE(contains(log, "WriteLogFile: failed to lock global mutex: 128"));
        EXPECT_TRUE(contains(log, "reconcileRoutes()"));
        EXPECT_EQ(device().registers[0x35], 0x21);
        readCache();
        EXPECT_EQ(state().buses[2].lines[0].routed, 1);
        // Recovered: the next call is told nothing.
        ASSERT_EQ(PXISA_ChassisTrig_ClearRoute(session_, 2, 5), TRM_SUCCESS);
        for (const auto& line : newLogMessages()) EXPECT_EQ(line.find("failed to lock"), std::string::npos) << line;
    }
}
#endif

}  // namespace
}  // namespace talvern::trm::test
