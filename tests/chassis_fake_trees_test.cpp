// The switch-based driver against the fake PCI trees of sim/fake_pci, read
// through the real sysfs implementation (Linux only).
#include <gtest/gtest.h>

#include "chassis_driver.h"
#include "chassis_scan.h"
#include "device_tree.h"
#include "fixture_tree.h"
#include "log.h"
#include "paths.h"
#include "pxisa_chassis.h"
#include "test_support.h"

namespace talvern::chassis_switch {
namespace {

using Buses = std::array<std::int32_t, 4>;

// Each test gets its own sandbox root, which buildTree fills with a fake PCI tree. The driver's
// global lists foundChassisList and bridgeList are emptied both before and after each test, so
// chassis found by one scan never appear in the next test or in another file of the same binary.
class FakeTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log directories must exist before decideLogging runs, so the switch driver log can
        // be written and checked by log().
        root_.createLogDirs();
        common::decideLogging();
        // Clears any active tree, so the scan reads the sysfs files that make_tree.py writes under
        // the sandbox root.
        pci::setActiveTree(nullptr);
        foundChassisList.clear();
        bridgeList.clear();
    }
    void TearDown() override {
        foundChassisList.clear();
        bridgeList.clear();
    }
    // Runs make_tree.py on trees/NAME.tree with the sandbox root as target. A failed ASSERT here
    // ends only this helper, so the calling test goes on against whatever tree exists.
    void buildTree(const std::string& name) {
        std::string output;
        ASSERT_EQ(test::runProgram(TALVERN_PYTHON,
                                   {TALVERN_FAKE_PCI_DIR "/make_tree.py",
                                    TALVERN_FAKE_PCI_DIR "/trees/" + name + ".tree", root_.path()},
                                   &output),
                  0)
            << output;
    }
    std::vector<std::string> log() const {
        return test::logMessages(platform::fixedPath(platform::FixedPath::SwitchDriverLog));
    }
    test::SandboxRoot root_;
};

// The expected buses are each one above the recorded bus: parent 2 gives 3 for segment 0, segment
// buses 4 and 9 give 5 and 10, and the unused 0 entries give 1 for segments 3 and 4, still with
// status 0.
TEST_F(FakeTreeTest, OneChassisOfATwoSegmentModel) {
    buildTree("switch_one_chassis");
    std::int32_t count = 0;
    ASSERT_EQ(PXISA_Chassis_GetCount("TALVERN", "90000102", &count), 0);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(foundChassisList.size(), 1u);
    EXPECT_EQ(foundChassisList[0].parentBus, 2u);
    EXPECT_EQ(foundChassisList[0].segmentBuses, (Buses{4, 9, 0, 0}));
    const std::int32_t expected[] = {3, 5, 10, 1, 1};
    for (std::int32_t segment = 0; segment <= 4; ++segment) {
        std::int32_t bus = 0;
        EXPECT_EQ(PXISA_Chassis_GetPCIRootBusNumber("TALVERN", "90000102", segment, 1, &bus), 0);
        EXPECT_EQ(bus, expected[segment]) << segment;
    }
    const auto lines = log();
    // The log line must match exactly, tab included.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "scanPCIBusTree: Bridge child found! Parent:   \tChassis switch downstream port"),
        lines.end());
}

// Two chassis of model 90000104: segment 0 of chassis 1 is bus 0x06 (6), segment 2 is 0x0B (11),
// and segment 1 of chassis 2 is 0x23 (35).
TEST_F(FakeTreeTest, TwoChassisOfOneModelNumberedBySwitchBus) {
    buildTree("switch_two_chassis");
    std::int32_t count = 0;
    ASSERT_EQ(PXISA_Chassis_GetCount("TALVERN", "90000104", &count), 0);
    EXPECT_EQ(count, 2);
    std::int32_t bus = 0;
    ASSERT_EQ(PXISA_Chassis_GetPCIRootBusNumber("TALVERN", "90000104", 0, 1, &bus), 0);
    EXPECT_EQ(bus, 0x06);
    ASSERT_EQ(PXISA_Chassis_GetPCIRootBusNumber("TALVERN", "90000104", 2, 1, &bus), 0);
    EXPECT_EQ(bus, 0x0B);
    ASSERT_EQ(PXISA_Chassis_GetPCIRootBusNumber("TALVERN", "90000104", 1, 2, &bus), 0);
    EXPECT_EQ(bus, 0x23);
    // Asked again, the same two.
    count = 0;
    ASSERT_EQ(PXISA_Chassis_GetCount("QUENTARIS", "90000104", &count), 0);
    EXPECT_EQ(count, 2);
}

TEST_F(FakeTreeTest, SwitchWithForeignIdentifiersIsFoundThroughItsParent) {
    buildTree("switch_find_parent");
    std::int32_t count = 0;
    ASSERT_EQ(PXISA_Chassis_GetCount("TALVERN", "90000106", &count), 0);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(foundChassisList.size(), 1u);
    EXPECT_EQ(foundChassisList[0].parentBus, 3u);
    EXPECT_EQ(foundChassisList[0].segmentBuses, (Buses{5, 8, 0, 0}));
    const auto lines = log();
    // Matched character for character against the line the driver writes.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "scanPCIBusTree: \tSwtich: PI7C9X2G608GP"),
              lines.end());
}

// All three trees are built into the same root. Each scan must fail with -1, leave count at 0, and
// end the log with the scan error.
TEST_F(FakeTreeTest, NoChassisAndBridgeTreesFindNoSwitchChassis) {
    for (const char* name : {"no_chassis", "bridge_18slot", "bridge_two_bridge"}) {
        buildTree(name);
        std::int32_t count = 0;
        EXPECT_EQ(PXISA_Chassis_GetCount("TALVERN", "90000102", &count), -1) << name;
        EXPECT_EQ(count, 0) << name;
        EXPECT_EQ(log().back(), "PXISA_Chassis_GetCount: Error Scanning PCI tree!") << name;
    }
}

}  // namespace
}  // namespace talvern::chassis_switch
