// The bridge-based driver in the build it is compiled into (TALVERNCh8s or
// TALVERNCh); the expectations follow the build's bridge rule.
#include "bridge_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "device_tree.h"
#include "files.h"
#include "fixture_tree.h"
#include "host_process.h"
#include "library_entry.h"
#include "log.h"
#include "named_lock.h"
#include "paths.h"
#include "pxisa_chassis.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace talvern::chassis_bridge {
namespace {

// Uses the same model code the driver compares against, so each build's tests address its own
// model.
const std::string kModel = chassisModelCode;

// Each test gets a fresh sandbox root, an empty fixture tree made active, and zeroed bridge
// globals, so no scan result carries over between tests.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::makeDirectories(platform::fixedPath(platform::FixedPath::BridgeDriverLogDir));
        // The driver scans whatever tree is active; TearDown sets it back to null.
        pci::setActiveTree(&tree);
        // Reset by hand because the globals live for the whole test process.
        pciBridgeCount = firstBridgeBus = secondBridgeBus = 0;
    }
    void TearDown() override { pci::setActiveTree(nullptr); }

    // PCIe-to-PCI bridges sitting on the given buses, each under a root port of its own.
    void addBridges(const std::vector<std::uint32_t>& buses) {
        // Gives each bridge its own root port on bus 0, with device numbers from 0x1c upward, and
        // makes the bridge the only device on its bus. For example, buses {4, 9} give bridges at
        // 0000:04:00.0 and 0000:09:00.0, whose recorded buses are 5 and 10.
        for (std::size_t i = 0; i < buses.size(); ++i) {
            char port[16], bridge[16];
            std::snprintf(port, sizeof(port), "0000:00:%02zx.0", 0x1c + i);
            std::snprintf(bridge, sizeof(bridge), "0000:%02x:00.0", buses[i]);
            const pci::DevNode p = tree.addPci(port, 0xF00D, 0x0101);
            // The bridge carries the driver's vendor and device ids and hangs under its own port.
            tree.addPci(bridge, 0x12D8, 0xE112, 0, 0, p);
        }
    }
    // Starts from a chosen value, so a test can tell whether the driver added one or left the
    // count alone.
    std::int32_t count(std::int32_t start = 0, const char* vendor = "TALVERN") {
        countValue = start;
        return PXISA_Chassis_GetCount(vendor, kModel.c_str(), &countValue);
    }
    std::int32_t bus(std::int32_t segment, std::int32_t chassisNumber,
                     const char* vendor = "TALVERN") {
        // A sentinel none of these fixtures produce as a bus, so -77 afterwards shows *busNumber
        // was not written.
        busValue = -77;
        return PXISA_Chassis_GetPCIRootBusNumber(vendor, kModel.c_str(), segment, chassisNumber,
                                                 &busValue);
    }
    std::vector<std::string> log() const {
        return test::logMessages(platform::fixedPath(platform::FixedPath::BridgeDriverLog));
    }
    bool logged(const std::string& line) const {
        const auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    test::SandboxRoot root_;
    pci::FixtureTree tree;
    std::int32_t countValue = 0;
    std::int32_t busValue = 0;
};

// With one bridge on bus 4, the one-bridge build raises 3 to 4 and answers bus 5 for (1, 1) but
// fails the second bus. The two-bridge build rejects the count and leaves 3.
TEST_F(BridgeTest, OneBridge) {
    addBridges({4});
    if (!kTwoBridgeModel) {
        EXPECT_EQ(count(3), 0);
        EXPECT_EQ(countValue, 4);
        EXPECT_EQ(bus(1, 1), 0);
        EXPECT_EQ(busValue, 5);
        EXPECT_EQ(bus(2, 1), -1);
        EXPECT_EQ(busValue, -77);
        EXPECT_EQ(log().back(), "PXISA_Chassis_GetPCIRootBusNumber: No second Busnumber");
    } else {
        EXPECT_EQ(count(3), -1);
        EXPECT_EQ(countValue, 3);
        EXPECT_EQ(log().back(), "PXISA_Chassis_GetCountNo second Bridge found!");
    }
}

// In the two-bridge build every pair other than (1, 1), even (0, 0) and (-3, 40), maps to the
// second bus, 10.
TEST_F(BridgeTest, TwoBridges) {
    addBridges({4, 9});
    if (kTwoBridgeModel) {
        EXPECT_EQ(count(), 0);
        EXPECT_EQ(countValue, 1);
        EXPECT_EQ(bus(1, 1), 0);
        EXPECT_EQ(busValue, 5);
        for (const auto& pair :
             {std::pair{2, 1}, std::pair{1, 2}, std::pair{0, 0}, std::pair{-3, 40}}) {
            EXPECT_EQ(bus(pair.first, pair.second), 0);
            EXPECT_EQ(busValue, 10);
        }
    } else {
        EXPECT_EQ(count(), -1);
        EXPECT_EQ(countValue, 0);
        EXPECT_EQ(log().back(), "PXISA_Chassis_GetCountFound two Bridges! Not the 18Slot");
    }
}

// A third bridge overwrites the second bus, first 10 and then 13, and raises the count to 3. Only
// the one-bridge build accepts this, since it refuses exactly two.
TEST_F(BridgeTest, ThreeBridgesTheLastReplacesTheSecond) {
    addBridges({4, 9, 12});
    EXPECT_EQ(count(), kTwoBridgeModel ? -1 : 0);
    EXPECT_EQ(pciBridgeCount, 3);
    EXPECT_EQ(firstBridgeBus, 5);
    EXPECT_EQ(secondBridgeBus, 13);
    EXPECT_TRUE(logged("scanPCIBusTree: Second Brdige bus number is:  10"));
    EXPECT_TRUE(logged("scanPCIBusTree: Second Brdige bus number is:  13"));
    if (!kTwoBridgeModel) {
        EXPECT_EQ(countValue, 1) << "only exactly two bridges are rejected";
        EXPECT_EQ(bus(2, 1), 0);
        EXPECT_EQ(busValue, 13);
    }
}

// Devices matching only one of the two ids are not bridges; an empty scan succeeds with the count
// unchanged and only the not-found line logged.
TEST_F(BridgeTest, NoBridgeIsASuccessfulCountOfZero) {
    tree.addPci("0000:00:1c.0", 0xF00D, 0x0101);
    tree.addPci("0000:02:00.0", 0x12D8, 0xE113);  // same maker, other device
    tree.addPci("0000:03:00.0", 0xF00D, 0xE112);  // same device number, other maker
    EXPECT_EQ(count(2), 0);
    EXPECT_EQ(countValue, 2);
    EXPECT_EQ(log(), (std::vector<std::string>{"PXISA_Chassis_GetCount(TALVERN, " + kModel + ", 2)",
                                               "PXISA_Chassis_GetCount: vendor/model match",
                                               "scanPCIBusTree()",
                                               "scanPCIBusTree: PCI bridge not found!"}));
}

// Pins the exact log order, including the message texts joined straight onto the function name.
TEST_F(BridgeTest, SuccessfulCountLogsEveryStep) {
    addBridges(kTwoBridgeModel ? std::vector<std::uint32_t>{4, 9} : std::vector<std::uint32_t>{4});
    ASSERT_EQ(count(), 0);
    std::vector<std::string> expected{"PXISA_Chassis_GetCount(TALVERN, " + kModel + ", 0)",
                                      "PXISA_Chassis_GetCount: vendor/model match",
                                      "scanPCIBusTree()",
                                      "scanPCIBusTree: First Brdige bus number is:  5"};
    if (kTwoBridgeModel) {
        expected.push_back("scanPCIBusTree: Second Brdige bus number is:  10");
        expected.push_back("PXISA_Chassis_GetCountPCI Tree scaned!");
    }
    expected.push_back("PXISA_Chassis_GetCountExit: (TALVERN, " + kModel + ", 1)");
    EXPECT_EQ(log(), expected);
}

// Vendor matching is exact, so lowercase and a trailing space fail, as does a model with one extra
// character. tree.opens() staying 0 shows each mismatch returns before any scan.
TEST_F(BridgeTest, OtherVendorsAndModelsAreRejectedWithoutAScan) {
    addBridges({4, 9});
    for (const char* vendor : {"QUENTARIS", "talvern", "TALVERN "}) {
        EXPECT_EQ(count(0, vendor), -1) << vendor;
        EXPECT_EQ(bus(1, 1, vendor), -1) << vendor;
        EXPECT_EQ(busValue, -77);
    }
    std::int32_t n = 0;
    EXPECT_EQ(PXISA_Chassis_GetCount("TALVERN", (kModel + "0").c_str(), &n), -1);
    EXPECT_EQ(tree.opens(), 0) << "nothing is scanned for a foreign vendor or model";
    // The entry line is the last one written for a rejected model.
    EXPECT_EQ(log().back(), "PXISA_Chassis_GetCount(TALVERN, " + kModel + "0, 0)")
        << "and nothing more is logged";
    EXPECT_TRUE(logged("PXISA_Chassis_GetPCIRootBusNumber: vendor/model mismatch"));
}

// Bus requests never scan, so before any count the zeroed globals give bus 0 with success.
TEST_F(BridgeTest, BusRequestBeforeAnyCountAnswersZero) {
    EXPECT_EQ(bus(1, 1), 0);
    EXPECT_EQ(busValue, 0);
    EXPECT_EQ(log().back(), "PXISA_Chassis_GetPCIRootBusNumber: returning busNumber = 0");
}

// Each count rescans from zero, so repeated calls report the same bridge count instead of adding
// up.
TEST_F(BridgeTest, RepeatedCountsAgree) {
    addBridges(kTwoBridgeModel ? std::vector<std::uint32_t>{4, 9} : std::vector<std::uint32_t>{4});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(count(), 0);
        EXPECT_EQ(countValue, 1);
        EXPECT_EQ(pciBridgeCount, kTwoBridgeModel ? 2 : 1);
    }
}

// Both ways a scan can fail to look return -1 with the count untouched: a failed device-set open,
// then a bridge whose bus number cannot be read.
TEST_F(BridgeTest, AScanThatCannotLookIsAFailure) {
    addBridges({4});
    tree.failOpen(1);
    EXPECT_EQ(count(6), -1);
    EXPECT_EQ(countValue, 6);
    EXPECT_EQ(log().back(), "scanPCIBusTree: invalid device handle");

    // Clearing it makes the bus read fail on the next scan.
    tree.device(1).busNumber.reset();  // the bridge
    EXPECT_EQ(count(6), -1);
    EXPECT_EQ(countValue, 6);
    EXPECT_EQ(log().back(), "scanPCIBusTree: failed to obtain PCI bridge bus number");
}

// Caller texts are escaped before logging, so carriage returns and newlines cannot start a new log
// line. Text longer than 256 characters is cut and ends with an ellipsis.
TEST_F(BridgeTest, CallerTextsAreLoggedEscapedAndBounded) {
    const std::string forged = "X\r\n01-01-2026 00-00-00 - forged";
    EXPECT_EQ(count(0, forged.c_str()), -1);
    EXPECT_EQ(log().back(), "PXISA_Chassis_GetCount(X\\r\\n01-01-2026 00-00-00 - forged, " + kModel + ", 0)");
    const std::string longVendor(300, 'v');
    EXPECT_EQ(count(0, longVendor.c_str()), -1);
    EXPECT_EQ(log().back(), "PXISA_Chassis_GetCount(" + std::string(256, 'v') + "..., " + kModel + ", 0)");
}

TEST_F(BridgeTest, AnEepromLockThatCannotBeTakenIsAFailureNamingTheLockFile) {
    // Scanning without the lock could race another process's EEPROM access.
    addBridges({4});
    // On platforms other than Windows this text is "lock file " followed by the path the lock
    // uses.
    const std::string where = platform::NamedLock::location("Global\\ChassisEepromMutex");
#if defined(_WIN32)
    // Another object already holds the name, so the mutex cannot be created.
    HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, "Global\\ChassisEepromMutex");
    ASSERT_NE(squatter, nullptr);
#else
    // A directory already sitting at the lock file's path keeps the lock from being taken.
    const std::string path = where.substr(std::string("lock file ").size());
    ASSERT_TRUE(platform::makeDirectories(path));
#endif
    EXPECT_EQ(count(6), -1);
    EXPECT_EQ(countValue, 6);
    bool named = false;
    // The refusal line must start with the lock's location, so the log tells where the blocking
    // lock is.
    for (const auto& line : log()) named |= line.rfind("createmutex: " + where + " refused: it ", 0) == 0;
    EXPECT_TRUE(named);
#if defined(_WIN32)
    CloseHandle(squatter);
#endif
}

// An id that cannot be read and an id in another form are both skipped, so the bridge count stays
// at what addBridges made.
TEST_F(BridgeTest, UnreadableInstanceIdsAreSkipped) {
    addBridges(kTwoBridgeModel ? std::vector<std::uint32_t>{4, 9} : std::vector<std::uint32_t>{4});
    const pci::DevNode odd = tree.addPci("0000:0c:00.0", 0x12D8, 0xE112);
    tree.device(odd).instanceId.reset();
    const pci::DevNode root = tree.addPci("0000:0d:00.0", 0x12D8, 0xE112);
    tree.device(root).instanceId = "ROOT\\PCI\\VEN_12D8&DEV_E112";
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(pciBridgeCount, kTwoBridgeModel ? 2 : 1);
}

TEST_F(BridgeTest, LibraryFrameAlwaysLogsWithTheHostPath) {
    using platform::LibraryEvent;
    EXPECT_TRUE(platform::onLibraryEvent(LibraryEvent::ProcessAttach, false));
    const std::string host = platform::hostExecutablePath().value_or("N/A");
    // On attach the frame stores the host executable path, or N/A when it cannot be found, and
    // prefixes every event line with it.
    EXPECT_EQ(processName, host);
    EXPECT_TRUE(platform::onLibraryEvent(LibraryEvent::ThreadAttach, false));
    EXPECT_TRUE(platform::onLibraryEvent(LibraryEvent::ThreadDetach, false));
    EXPECT_TRUE(platform::onLibraryEvent(LibraryEvent::ProcessDetach, true));
    EXPECT_EQ(log(), (std::vector<std::string>{"DllMain(DLL_PROCESS_ATTACH) from " + host,
                                               "DllMain(DLL_THREAD_ATTACH) from " + host,
                                               "DllMain(DLL_THREAD_DETACH) from " + host,
                                               "DllMain(DLL_PROCESS_DETACH) from " + host}));
}

// With logging on but no log directory, the driver writes nothing and does not create the
// directory. Once its own directory exists, the log file appears, and the shared log directory is
// still not made.
TEST(BridgeLog, WithoutItsDirectoryLinesAreDroppedSilently) {
    test::SandboxRoot root;
    ASSERT_TRUE(common::loggingEnabled);
    std::int32_t n = 0;
    PXISA_Chassis_GetCount("TALVERN", chassisModelCode, &n);
    EXPECT_FALSE(platform::isFile(platform::fixedPath(platform::FixedPath::BridgeDriverLog)));
    // Only the log's own directory matters, not the switch driver's.
    platform::makeDirectories(platform::fixedPath(platform::FixedPath::BridgeDriverLogDir));
    PXISA_Chassis_GetCount("TALVERN", chassisModelCode, &n);
    EXPECT_TRUE(platform::isFile(platform::fixedPath(platform::FixedPath::BridgeDriverLog)));
    EXPECT_FALSE(platform::isDirectory(platform::fixedPath(platform::FixedPath::TalvernLogDir)));
}

#if !defined(_WIN32)

// The fake trees of sim/fake_pci through the real sysfs code.
TEST_F(BridgeTest, FakeTrees) {
    // A null active tree sends the driver through the sysfs code, which reads the fake tree
    // written under the sandbox root.
    pci::setActiveTree(nullptr);
    struct Case {
        const char* tree;
        std::int32_t result;
        std::int32_t countAfter;
        std::int32_t first, second;
    };
    // The 18-slot tree has one bridge (bus 5) and the two-bridge tree has two (5 and 10); each
    // build accepts only its own. no_chassis is a successful count of zero.
    const Case cases[] = {
        {"bridge_18slot", kTwoBridgeModel ? -1 : 0, kTwoBridgeModel ? 0 : 1, 5, 0},
        {"bridge_two_bridge", kTwoBridgeModel ? 0 : -1, kTwoBridgeModel ? 1 : 0, 5, 10},
        {"no_chassis", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string output;
        // make_tree.py writes each tree under the sandbox root, and the following count reads it
        // from there.
        ASSERT_EQ(test::runProgram(TALVERN_PYTHON,
                                   {TALVERN_FAKE_PCI_DIR "/make_tree.py",
                                    std::string(TALVERN_FAKE_PCI_DIR "/trees/") + c.tree + ".tree",
                                    root_.path()},
                                   &output),
                  0)
            << output;
        EXPECT_EQ(count(), c.result) << c.tree;
        EXPECT_EQ(countValue, c.countAfter) << c.tree;
        EXPECT_EQ(firstBridgeBus, c.first) << c.tree;
        EXPECT_EQ(secondBridgeBus, c.second) << c.tree;
    }
}

#endif

}  // namespace
}  // namespace talvern::chassis_bridge
