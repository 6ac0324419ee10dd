// setRoute and clearRoute against the simulated SMBus device: which bytes
// reach which registers, in which order.
#include <gtest/gtest.h>

#include <cstring>

#include "log.h"
#include "named_lock.h"
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "sim_chassis_fixture.h"

namespace talvern::trm::test {
namespace {

using Writes = std::vector<std::pair<int, int>>;

class BridgeProgrammingTest : public SimChassisTest {
  protected:
    void SetUp() override {
        SimChassisTest::SetUp();
        readCache();  // rebuilds: discovers the module, reads the shadows
        ASSERT_EQ(state().bridgeCount, 4);
        newWrites();
        newLogMessages();
    }
};

TEST_F(BridgeProgrammingTest, SetRouteWritesDirectionThenEnableOfTheBridgeTheBusesSelect) {
    struct Case {
        int source, dest, line;
        Writes writes;
        const char* logLine;  // null: nothing after the entry line
    };
    const Case cases[] = {
        {2,
         1,
         3,
         {{0x36, 0x08}, {0x35, 0x08}},
         "setRoute()set triggerbridge 1"},  // downwards: direction bit set
        {1,
         2,
         3,
         {{0x36, 0x00}, {0x35, 0x08}},
         "setRoute()set triggerbridge 1"},  // upwards: direction kept
        {2, 3, 7, {{0x38, 0x00}, {0x37, 0x80}}, "setRoute()set triggerbridge 2"},
        {4, 3, 0, {{0x3A, 0x01}, {0x39, 0x01}}, "setRoute()set triggerbridge 3"},
        {4, 5, 0, {{0x3C, 0x00}, {0x3B, 0x01}}, "setRoute()set triggerbridge 4"},
        {1, 3, 0, {}, nullptr},  // sum 4: no bridge
        {0, 4, 2, {}, nullptr},
        {5, 6, 1, {}, nullptr},  // sum 11: beyond bridge 4
        {0, 1, 1, {}, nullptr},  // segment 0 has no bridge
        {0, 3, 1, {}, nullptr},  // sum 3, but bridge 1 joins 1 and 2 only
        {4, 1, 1, {}, nullptr},  // sum 5, but bridge 2 joins 2 and 3 only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + "->" + std::to_string(c.dest) + " line " +
                     std::to_string(c.line));
        std::memset(state().bridgeDirection, 0, sizeof(state().bridgeDirection));
        std::memset(state().bridgeEnable, 0, sizeof(state().bridgeEnable));
        EXPECT_EQ(setRoute(c.source, c.dest, c.line), 0);
        EXPECT_EQ(newWrites(), c.writes);
        std::vector<std::string> log = {"setRoute()"};
        if (c.logLine != nullptr)
            // The state reaches the cache file before any register is written.
            // Both registers are read back after they were written.
            log.insert(log.end(), {"writeCache(): writing data to cache file", c.logLine,
                                   "SMBusWrite()", "SMBusWrite()", "SMBusRead()", "SMBusRead()"});
        EXPECT_EQ(newLogMessages(), log);
    }
}

TEST_F(BridgeProgrammingTest, OtherLinesOfTheBridgeKeepTheirBitsAndClearingWritesBoth) {
    EXPECT_EQ(setRoute(2, 1, 3), 0);
    EXPECT_EQ(setRoute(2, 1, 5), 0);
    EXPECT_EQ(setRoute(1, 2, 0), 0);
    EXPECT_EQ(
        newWrites(),
        (Writes{
            {0x36, 0x08}, {0x35, 0x08}, {0x36, 0x28}, {0x35, 0x28}, {0x36, 0x28}, {0x35, 0x29}}));

    // Clearing stops the line being driven first, then resets its direction.
    EXPECT_EQ(clearRoute(2, 1, 3), 0);
    EXPECT_EQ(newWrites(), (Writes{{0x35, 0x21}, {0x36, 0x20}}));
    EXPECT_TRUE(contains(newLogMessages(), "clearRoute()clearing triggerbridge 1"));
    // A line whose bits are already clear still writes both registers.
    EXPECT_EQ(clearRoute(1, 2, 3), 0);
    EXPECT_EQ(newWrites(), (Writes{{0x35, 0x21}, {0x36, 0x20}}));
    EXPECT_EQ(clearRoute(1, 3, 3), 0);
    EXPECT_TRUE(newWrites().empty());
    EXPECT_EQ(device().registers[0x36], 0x20);
    EXPECT_EQ(device().registers[0x35], 0x21);
}

TEST_F(BridgeProgrammingTest, UpwardRouteClearsADirectionBitLeftOver) {
    state().bridgeDirection[1] = 0x06;  // line 1 and 2 say "downwards"
    EXPECT_EQ(setRoute(2, 3, 2), 0);
    EXPECT_EQ(newWrites(), (Writes{{0x38, 0x02}, {0x37, 0x04}}));
}

TEST_F(BridgeProgrammingTest, NoBridgesMeansMinusOneAndNothingWritten) {
    state().bridgeCount = 0;
    EXPECT_EQ(setRoute(2, 1, 3), -1);
    EXPECT_EQ(clearRoute(2, 1, 3), -1);
    EXPECT_TRUE(newWrites().empty());
    EXPECT_EQ(state().bridgeEnable[0], 0);
    const std::vector<std::string> log = {"setRoute()", "setRoute()no trigger bridges present",
                                          "clearRoute()", "clearRoute()no trigger bridges present"};
    EXPECT_EQ(newLogMessages(), log);
}

// A write that fails stops the programming before the line is driven the wrong
// way, and both registers of the bridge get their bytes from before back.
TEST_F(BridgeProgrammingTest, AFailedWriteStopsAndRestoresBothRegistersOfTheBridge) {
    // Setting: without its direction the line is not enabled; only the old
    // enable byte is written back.
    ASSERT_TRUE(sim::setWriteFault(0x36, true));
    EXPECT_EQ(setRoute(2, 1, 3), -1);
    EXPECT_EQ(newWrites(), (Writes{{0x35, 0x00}}));
    EXPECT_EQ(device().registers[0x35], 0);
    const auto log = newLogMessages();
    EXPECT_TRUE(contains(log, "SMBusWrite()SMBUs write failed"));
    EXPECT_TRUE(contains(log, "setRoute(): restoring triggerbridge 1"));
    ASSERT_TRUE(sim::setWriteFault(0x36, false));

    // Setting: the enable write fails; the direction written before it goes.
    ASSERT_TRUE(sim::setWriteFault(0x37, true));
    EXPECT_EQ(setRoute(3, 2, 1), -1);
    EXPECT_EQ(newWrites(), (Writes{{0x38, 0x02}, {0x38, 0x00}}));
    EXPECT_EQ(state().bridgeDirection[1], 0);
    ASSERT_TRUE(sim::setWriteFault(0x37, false));

    // Clearing: when the line cannot be switched off, its direction stays.
    ASSERT_EQ(setRoute(3, 2, 1), 0);
    newWrites();
    ASSERT_TRUE(sim::setWriteFault(0x37, true));
    EXPECT_EQ(clearRoute(3, 2, 1), -1);
    EXPECT_EQ(newWrites(), (Writes{{0x38, 0x02}}));
    EXPECT_EQ(device().registers[0x38], 0x02);
    EXPECT_EQ(device().registers[0x37], 0x02);

    // Clearing: the line went off but its direction did not go: the bridge
    // gets its bytes back and the route stays as it was.
    ASSERT_TRUE(sim::setWriteFault(0x37, false));
    ASSERT_TRUE(sim::setWriteFault(0x38, true));
    EXPECT_EQ(clearRoute(3, 2, 1), -1);
    EXPECT_EQ(newWrites(), (Writes{{0x37, 0x00}, {0x37, 0x02}}));
    EXPECT_EQ(state().bridgeEnable[1], 0x02);
    EXPECT_EQ(state().bridgeDirection[1], 0x02);
}

#if !defined(_WIN32)
// The lock file removed while this caller holds it: a newcomer may be in and
// programming the same bridge, so not one more register is written.
TEST_F(BridgeProgrammingTest, NoRegisterIsWrittenOnceTheLockNoLongerKeepsOthersOut) {
    ASSERT_EQ(setRoute(2, 1, 3), 0);
    newWrites();
    newLogMessages();
    ASSERT_EQ(common::globalMutex->wait(), platform::LockWait::Acquired);
    const std::string lockFile =
        platform::NamedLock::location("Global\\TRM_Mutex").substr(std::string("lock file ").size());
    ASSERT_EQ(::unlink(lockFile.c_str()), 0);
    EXPECT_THROW(clearRoute(2, 1, 3), CallRefused);
    common::globalMutex->release();
    EXPECT_TRUE(newWrites().empty());
    EXPECT_TRUE(contains(newLogMessages(), "clearRoute(): ERROR: the global mutex no longer keeps others out: "
                                           "register 53 not written, the call stops"));
    EXPECT_EQ(device().registers[0x35], 0x08);
}
#endif

}  // namespace
}  // namespace talvern::trm::test
