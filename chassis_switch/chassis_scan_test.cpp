// The PCI tree scan and chassis identification, driven through the in-memory tree.
#include "chassis_test_fixture.h"

namespace talvern::chassis_switch {
namespace {

using Buses = std::array<std::int32_t, 4>;

// The switch's upstream port is on bus 2 and its two bridges are found with child buses 9 and then
// 5. One chassis is expected, keyed by bus 2, with its segments sorted ascending (5, 9) and the
// two unused slots left at 0. bridgeList keeps the order of discovery instead, so entry 0 is the
// bridge to bus 9.
TEST_F(ChassisTest, OneSwitchSeenThroughTwoBridgesIsOneChassisWithSortedSegments) {
    const auto& row = eightDigitRow(1);
    // Bridges found in the order 9, 5.
    addModelSwitch(0x02, row, {9, 5});
    EXPECT_TRUE(scanPCIBusTree());
    ASSERT_EQ(foundChassisList.size(), 1u);
    const ChassisEntry& c = foundChassisList[0];
    EXPECT_EQ(c.partNumber, row.partNumber);
    EXPECT_EQ(c.subsystemId, row.subsystemId);
    EXPECT_EQ(c.segmentCount, row.segmentCount);
    EXPECT_EQ(c.parentBus, 2u);
    EXPECT_EQ(c.segmentBuses, (Buses{5, 9, 0, 0}));
    ASSERT_EQ(bridgeList.size(), 2u);
    EXPECT_EQ(bridgeList[0].childBus, 9u);
    // The bridge itself is expected on bus 3, one bus below the switch's upstream bus 2.
    EXPECT_EQ(bridgeList[0].pciBus, 3);
    EXPECT_EQ(bridgeList[0].parent.isBridgeParent, 1);

    EXPECT_TRUE(logged("scanPCIBusTree: Bridge child found! Parent:   \tSwitch downstream port"));
    EXPECT_TRUE(logged("scanPCIBusTree: Bridge child found! PCIe-PCI:   \t9"));
    EXPECT_TRUE(logged("scanPCIBusTree: Bridge child found! Bus:   \t3"));
    EXPECT_TRUE(logged("scanPCIBusTree: Bridge child found! DEV:   \t1"));
    EXPECT_TRUE(logged("scanPCIBusTree: Bridge child found! FUNC:   \t0"));
    // Identifiers are logged in decimal: 61453 is 0xF00D and 34596 is 0x8724.
    EXPECT_TRUE(logged("scanPCIBusTree: \t \tVendor Id: 61453 \t Device Id: 34596 \t SubDev Id: " +
                       std::to_string(row.subsystemId) +
                       " \t SubVen Id: " + std::to_string(row.subsystemVendorId)));
    const auto lines = log();
    // The second bridge's findchassis hits the duplicate test and logs nothing.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "findchassis: Chassis Identified: "), 1);
    const auto at = std::find(lines.begin(), lines.end(), "findchassis: Chassis Identified: ");
    // After the identification line come the part number, the parent bus and exactly four bus
    // lines, so the unused 0 slots are logged as well.
    ASSERT_GE(lines.end() - at, 7);
    EXPECT_EQ(at[1], std::string("findchassis:\t- ") + row.partNumber);
    EXPECT_EQ(at[2], "findchassis:\t\t PCIe Parent - 2");
    EXPECT_EQ(at[3], "findchassis:\t\t PCI BUS - 5");
    EXPECT_EQ(at[4], "findchassis:\t\t PCI BUS - 9");
    EXPECT_EQ(at[5], "findchassis:\t\t PCI BUS - 0");
    EXPECT_EQ(at[6], "findchassis:\t\t PCI BUS - 0");
}

// A switch with device 0x8748 carrying the hyphenated row's identifiers is on bus 0x10, and a
// model switch is on bus 0x20. Both are expected to be identified, with the list ordered as the
// switches were added.
TEST_F(ChassisTest, BothSwitchTypesAndBothVendorIdentifiersIdentify) {
    addSwitch(0x10, 0x8748, static_cast<std::uint16_t>(hyphenatedRow().subsystemVendorId),
              static_cast<std::uint16_t>(hyphenatedRow().subsystemId), {0x13});
    addModelSwitch(0x20, eightDigitRow(0), {0x22});
    EXPECT_TRUE(scanPCIBusTree());
    ASSERT_EQ(foundChassisList.size(), 2u);
    EXPECT_EQ(foundChassisList[0].partNumber, hyphenatedRow().partNumber);
    EXPECT_EQ(foundChassisList[0].segmentBuses, (Buses{0x13, 0, 0, 0}));
    EXPECT_EQ(foundChassisList[1].partNumber, eightDigitRow(0).partNumber);
}

TEST_F(ChassisTest, NoMatchingSwitchFindsNoChassis) {
    const auto& row = eightDigitRow(0);
    // A foreign subsystem vendor, an unknown subsystem identifier, and a
    // device identifier that is no chassis switch: bridges, but no chassis.
    addSwitch(0x02, 0x8724, 0x1234, static_cast<std::uint16_t>(row.subsystemId), {4});
    addSwitch(0x10, 0x8724, static_cast<std::uint16_t>(row.subsystemVendorId), 0x0001, {0x12});
    addSwitch(0x20, 0x8725, static_cast<std::uint16_t>(row.subsystemVendorId),
              static_cast<std::uint16_t>(row.subsystemId), {0x22});
    // Three bridges are recorded but no chassis is found, and an empty chassis list makes the scan
    // return false.
    EXPECT_FALSE(scanPCIBusTree());
    EXPECT_EQ(bridgeList.size(), 3u);
    EXPECT_TRUE(foundChassisList.empty());
    EXPECT_TRUE(logged("scanPCIBusTree: No Chassis found!"));
    EXPECT_FALSE(logged("scanPCIBusTree: \tSwtich: PI7C9X2G608GP"))
        << "only a 0x2608 switch looks further up";
}

// A bridge's child bus counts only within 1..256 inclusive. Cases 0, 257 and 0xFFFFFFFF therefore
// give no bridge and a false scan, while 1 and 256 give one bridge each.
TEST_F(ChassisTest, ChildBusNumbersOutsideOneTo256AreNoBridges) {
    struct Case {
        std::uint32_t bus;
        bool bridge;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{256, true}, Case{257, false},
                         Case{0xFFFFFFFF, false}}) {
        // The fixture is reset and given a fresh tree on each pass, so no bridge or chassis
        // carries over from the previous case.
        SetUp();
        tree = pci::FixtureTree();
        const pci::DevNode up = addModelSwitch(0x02, eightDigitRow(0), {7});
        // The bridge is the first child of the first child of the upstream port, which is the
        // downstream port.
        const pci::DevNode bridge = tree.device(tree.device(up).childNodes[0]).childNodes[0];
        tree.device(bridge).busNumber = c.bus;
        EXPECT_EQ(scanPCIBusTree(), c.bridge) << c.bus;
        ASSERT_EQ(bridgeList.size(), c.bridge ? 1u : 0u) << c.bus;
        if (c.bridge) {
            EXPECT_EQ(foundChassisList.at(0).segmentBuses[0], static_cast<std::int32_t>(c.bus));
        }
    }
}

// The upstream port reads INT_MAX and its downstream port reads INT_MIN. Adding one to INT_MAX in
// 32-bit arithmetic would wrap to INT_MIN, so the test expects that the bridge is still recorded
// but no chassis is formed.
TEST_F(ChassisTest, BusNumbersAtTheEndsOfTheIntRangeAreNotNeighbours) {
    // Location texts are parsed with %d; the largest bus plus one is no bus, so
    // it must not meet a port that reads as the smallest.
    const pci::DevNode up = addModelSwitch(0x02, eightDigitRow(0), {4});
    tree.device(up).locationInfo = "PCI bus 2147483647, device 0, function 0";
    tree.device(tree.device(up).childNodes[0]).locationInfo =
        "PCI bus -2147483648, device 0, function 0";
    EXPECT_FALSE(scanPCIBusTree());
    ASSERT_EQ(bridgeList.size(), 1u);
    EXPECT_TRUE(foundChassisList.empty());
}

// The downstream port on bus 3 has two children, and the bridge-like device is the second. No
// bridge is expected, because only the first child is examined.
TEST_F(ChassisTest, OnlyTheFirstChildCounts) {
    const auto& row = eightDigitRow(0);
    const pci::DevNode up = tree.addPci("0000:02:00.0", 0xF00D, 0x8724,
                                        static_cast<std::uint16_t>(row.subsystemVendorId),
                                        static_cast<std::uint16_t>(row.subsystemId));
    const pci::DevNode down = tree.addPci("0000:03:00.0", 0xF00D, 0x8724, 0, 0, up);
    tree.addPci("0000:04:00.0", 0xF00D, 0x0001, 0, 0, down);  // not the bridge
    tree.addPci("0000:05:00.0", 0x12D8, 0xE112, 0, 0, down);  // the bridge, second
    EXPECT_FALSE(scanPCIBusTree());
    EXPECT_TRUE(bridgeList.empty());
}

// Five bridges sit below one switch. The fifth one found, to bus 8, is dropped even though it has
// the smallest bus, and the remaining four are stored sorted.
TEST_F(ChassisTest, AFifthBridgeBelowOneSwitchIsIgnoredAndLogged) {
    addModelSwitch(0x02, eightDigitRow(0), {0x30, 0x10, 0x40, 0x20, 0x08});
    EXPECT_TRUE(scanPCIBusTree());
    ASSERT_EQ(foundChassisList.size(), 1u);
    EXPECT_EQ(foundChassisList[0].segmentBuses, (Buses{0x10, 0x20, 0x30, 0x40}));
    EXPECT_TRUE(
        logged("findchassis: more than four bridges below the switch on bus 2, ignoring the bridge "
               "to bus 8"));
}

// One device has an unparsable location and another has neither hardware ids, location nor
// description. Exactly one line of each failure kind is expected, and the chassis is still found.
TEST_F(ChassisTest, UnreadableAndUnparsableDevicesAreLoggedAndKept) {
    addModelSwitch(0x02, eightDigitRow(0), {4});
    const pci::DevNode odd = tree.addPci("0000:00:1f.0", 0xF00D, 0x0002);
    tree.device(odd).hardwareIds = "ACPI\\PNP0A08";
    tree.device(odd).locationInfo = "on the motherboard";
    const pci::DevNode mute = tree.addPci("0000:00:1e.0", 0xF00D, 0x0003);
    tree.device(mute).hardwareIds.reset();
    tree.device(mute).locationInfo.reset();
    tree.device(mute).description.reset();
    EXPECT_TRUE(scanPCIBusTree());
    const auto lines = log();
    const auto starts = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(starts("scanPCIBusTree: Failed to get hardware ids error code --> "), 1);
    EXPECT_EQ(starts("scanPCIBusTree: Failed to get bus enumeration! error code --> "), 1);
}

TEST_F(ChassisTest, NoDeviceSetFailsTheScan) {
    // Opening number 1, the scan's own device set, is made to fail.
    tree.failOpen(1);
    EXPECT_FALSE(scanPCIBusTree());
    EXPECT_TRUE(logged("scanPCIBusTree: invalid device handle"));
}

// A second scan, with bridgeList cleared by the test, must not add a second entry. After the
// switch and its ports are marked absent, a third scan records no bridges but still returns true,
// because the earlier chassis stays in the list.
TEST_F(ChassisTest, RepeatedScansNeitherDuplicateNorDrop) {
    const pci::DevNode up = addModelSwitch(0x02, eightDigitRow(0), {4});
    EXPECT_TRUE(scanPCIBusTree());
    bridgeList.clear();
    EXPECT_TRUE(scanPCIBusTree());
    EXPECT_EQ(foundChassisList.size(), 1u);
    // The chassis goes away; what was identified stays.
    tree.device(up).present = false;
    for (pci::DevNode n : tree.device(up).childNodes) tree.device(n).present = false;
    bridgeList.clear();
    EXPECT_TRUE(scanPCIBusTree());
    EXPECT_EQ(foundChassisList.size(), 1u);
    EXPECT_TRUE(bridgeList.empty());
}

// A 0x2608 switch with foreign identifiers, behind a link whose upstream port
// (one bus above the port the switch hangs from) carries the chassis's identifiers:
//   00:1c.0 root port - 01:00.0 link upstream (model ids) - 02:00.0 link downstream
//   - 03:00.0 switch upstream (0x2608) - 04:0x.0 downstream ports - bridges
class FindParentTest : public ChassisTest {
  protected:
    // The link's upstream port (bus 1) and downstream port (bus 2) carry the given subsystem
    // vendor and the row's subsystem identifier. The 0x2608 switch's upstream port is on bus 3
    // with foreign identifiers, and its bridges default to child buses 5 and 8.
    void build(const chassis_models::ModelRow& row, std::uint16_t linkSubsystemVendor,
               const std::vector<std::uint32_t>& bridges = {5, 8}) {
        const pci::DevNode rootPort = tree.addPci("0000:00:1c.0", 0xF00D, 0x0101, 0xF00D, 0x0001);
        linkUp =
            tree.addPci("0000:01:00.0", 0xF00D, 0x0200, linkSubsystemVendor,
                        static_cast<std::uint16_t>(row.subsystemId), rootPort);
        linkDown = tree.addPci("0000:02:00.0", 0xF00D, 0x0201, linkSubsystemVendor,
                               static_cast<std::uint16_t>(row.subsystemId), linkUp);
        addSwitch(0x03, 0x2608, 0xF00D, 0x2608, bridges, linkDown);
    }
    pci::DevNode linkUp = 0;
    pci::DevNode linkDown = 0;
};

TEST_F(FindParentTest, IdentifiesTheChassisFromTheDeviceAboveTheParentPort) {
    const auto& row = eightDigitRow(2);
    build(row, static_cast<std::uint16_t>(row.subsystemVendorId));
    EXPECT_TRUE(scanPCIBusTree());
    ASSERT_EQ(foundChassisList.size(), 1u);
    EXPECT_EQ(foundChassisList[0].partNumber, row.partNumber);
    EXPECT_EQ(foundChassisList[0].parentBus, 3u)
        << "keyed by the switch's upstream bus, as a direct identification";
    EXPECT_EQ(foundChassisList[0].segmentBuses, (Buses{5, 8, 0, 0}));
    const auto lines = log();
    // The switch's foreign vendor fails findchassis before its duplicate test,
    // so each bridge leads to findParent; the second finds the chassis known.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "scanPCIBusTree: \tSwtich: PI7C9X2G608GP"), 2);
    EXPECT_TRUE(logged("findParent: \tBus Number: 2 Dev Number: 0 Device func: 0"));
    // The parent port logged is 02:00.0, the link's downstream port: 513 is 0x0201.
    EXPECT_TRUE(logged("findParent: \tParent Id: 61453 Parent Id: 513 Parent Id: " +
                       std::to_string(row.subsystemVendorId) +
                       " \t Parent Id: " + std::to_string(row.subsystemId)));
    // The identifying device is the link's upstream port: 512 is 0x0200, the one on bus 1,
    // directly above bus 2.
    EXPECT_TRUE(logged(
        "findParent: \tLast parent Ven-Id: 61453 Last parent Dev-Id: 512 Last parent SubVenId: " +
        std::to_string(row.subsystemVendorId) +
        " Last parent SubDev-Id: " + std::to_string(row.subsystemId)));
}

// The link carries the foreign vendor 0x1234. The upward search still runs for the 0x2608 switch
// but finds nothing.
TEST_F(FindParentTest, ForeignIdentifiersAboveFindNothing) {
    build(eightDigitRow(2), 0x1234);
    EXPECT_FALSE(scanPCIBusTree());
    EXPECT_TRUE(logged("scanPCIBusTree: \tSwtich: PI7C9X2G608GP"));
    EXPECT_TRUE(logged("scanPCIBusTree: No Chassis found!"));
}

TEST_F(FindParentTest, UnreadableParentLocationIsSkipped) {
    const auto& row = eightDigitRow(2);
    build(row, static_cast<std::uint16_t>(row.subsystemVendorId));
    tree.device(linkDown).locationInfo.reset();
    EXPECT_FALSE(scanPCIBusTree());
    EXPECT_TRUE(logged("findParent: location of the parent port unknown, skipping it"));
}

// Subtracting one from INT_MIN in 32-bit arithmetic would wrap to INT_MAX, which is what the
// link's upstream port reads. So no chassis may be identified.
TEST_F(FindParentTest, NoBusLiesAboveTheSmallestOne) {
    // The parent port reads as the smallest bus: one below it is no bus, so
    // the device that reads as the largest is not the one above the port.
    const auto& row = eightDigitRow(2);
    build(row, static_cast<std::uint16_t>(row.subsystemVendorId));
    tree.device(linkDown).locationInfo = "PCI bus -2147483648, device 0, function 0";
    tree.device(linkUp).locationInfo = "PCI bus 2147483647, device 0, function 0";
    EXPECT_FALSE(scanPCIBusTree());
    EXPECT_TRUE(foundChassisList.empty());
}

TEST_F(FindParentTest, FailedDeviceSetsEndTheSearch) {
    const auto& row = eightDigitRow(2);
    // One bridge, so findParent runs once.
    build(row, static_cast<std::uint16_t>(row.subsystemVendorId), {5});
    // Opening 1 is the scan's own; 2 is findParent's port walk, 3 its device walk.
    for (int failing : {2, 3}) {
        // Each case starts from a fresh fixture with only the given opening failing.
        SetUp();
        tree.failOpen(failing);
        EXPECT_FALSE(scanPCIBusTree()) << failing;
        EXPECT_TRUE(logged("findParent: invalid device handle")) << failing;
        // The driver log is removed so that the next case's log check sees only its own lines.
        test::removeTree(platform::fixedPath(platform::FixedPath::SwitchDriverLog));
    }
}

// findParent is called without a prior scan, so bridgeList is empty and there is nothing to walk.
TEST_F(ChassisTest, FindParentWithoutBridgesIsSafe) {
    addModelSwitch(0x02, eightDigitRow(0), {4});
    EXPECT_FALSE(findParent(2));
    EXPECT_TRUE(logged("findParent: no bridge found, nothing to search from"));
}

// The calls are traced in order. A foreign vendor gives false. An unknown identifier with an empty
// list gives false. A known identifier on bus 7 adds the only entry. An unknown identifier on bus
// 9 still returns true because the list is not empty. A second known row on bus 7 returns true
// without adding anything. findchassis leaves the segments at 0.
TEST_F(ChassisTest, FindchassisRules) {
    const auto& row = eightDigitRow(0);
    EXPECT_FALSE(findchassis(row.subsystemId, 0x1234, 7)) << "foreign subsystem vendor";
    EXPECT_FALSE(findchassis(0x0001, row.subsystemVendorId, 7)) << "unknown model, empty list";
    EXPECT_TRUE(findchassis(row.subsystemId, row.subsystemVendorId, 7));
    EXPECT_TRUE(findchassis(0x0001, row.subsystemVendorId, 9))
        << "true whenever the list is not empty";
    EXPECT_TRUE(findchassis(eightDigitRow(1).subsystemId, row.subsystemVendorId, 7))
        << "bus 7 is taken";
    ASSERT_EQ(foundChassisList.size(), 1u);
    EXPECT_EQ(foundChassisList[0].segmentBuses, (Buses{0, 0, 0, 0}));
}

// The table is expected to hold 41 rows, each with a unique subsystem identifier, an accepted
// vendor, and a blank parent bus and segment list.
TEST(ChassisModelTable, HoldsTheFormsOfTheDataFile) {
    const auto& table = chassisModelTable();
    ASSERT_EQ(table.size(), 41u);
    std::set<std::int32_t> ids;
    for (const ChassisEntry& row : table) {
        EXPECT_TRUE(ids.insert(row.subsystemId).second) << row.partNumber;
        EXPECT_TRUE(isAcceptedSubsystemVendor(row.subsystemVendorId)) << row.partNumber;
        EXPECT_EQ(row.parentBus, 0u);
        EXPECT_EQ(row.segmentBuses, (Buses{0, 0, 0, 0}));
    }
    EXPECT_NE(chassis_models::kFirstSubsystemVendorId, chassis_models::kSecondSubsystemVendorId);
}

}  // namespace
}  // namespace talvern::chassis_switch
