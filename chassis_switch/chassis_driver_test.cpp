// The exported calls, the EEPROM mutex and the library frame of the
// switch-based driver, driven through the in-memory tree.
#include "chassis_driver.h"

#include <atomic>
#include <regex>
#include <thread>

#include "chassis_test_fixture.h"
#include "files.h"
#include "host_process.h"
#include "library_entry.h"
#include "pxisa_chassis.h"

namespace talvern::chassis_switch {
namespace {

// Helpers reset the output value before each call, so a test can tell whether a failing call wrote
// to it.
class DriverTest : public ChassisTest {
  protected:
    // The start value matters because getCount adds to whatever the caller passes.
    std::int32_t count(const char* vendor, const std::string& model, std::int32_t start = 0) {
        countValue = start;
        return PXISA_Chassis_GetCount(vendor, model.c_str(), &countValue);
    }
    std::int32_t bus(const std::string& model, std::int32_t segment, std::int32_t chassisNumber,
                     const char* vendor = "TALVERN") {
        // -77 marks the output as untouched; every failing request in these tests must leave it
        // so.
        busValue = -77;
        return PXISA_Chassis_GetPCIRootBusNumber(vendor, model.c_str(), segment, chassisNumber,
                                                 &busValue);
    }
    std::int32_t countValue = 0;
    std::int32_t busValue = 0;
};

TEST_F(DriverTest, CountLogsEntryVersionAndResult) {
    const std::string model = eightDigitRow(1).partNumber;
    // One chassis on switch bus 2 with bridges to buses 4 and 9; starting from 3, the count ends
    // at 4.
    addModelSwitch(0x02, eightDigitRow(1), {4, 9});
    EXPECT_EQ(count("TALVERN", model, 3), 0);
    EXPECT_EQ(countValue, 4) << "adds to the caller's count";
    const auto lines = log();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "PXISA_Chassis_GetCount(TALVERN, " + model + ", 3)");
    // The revision is matched by its form, 40 lowercase hex digits, not by a fixed value.
    EXPECT_TRUE(std::regex_match(lines[1],
                                 std::regex(R"(Driver version: 1\.86  \(\$Id: [0-9a-f]{40} \$\))")))
        << lines[1];
    // The third line must be "createmutex()", ahead of the scan's own lines.
    EXPECT_EQ(lines[2], "createmutex()");
    EXPECT_EQ(lines.back(), "PXISA_Chassis_GetCount: return Chassis count: 4");
}

TEST_F(DriverTest, VendorRules) {
    const std::string model = eightDigitRow(0).partNumber;
    addModelSwitch(0x02, eightDigitRow(0), {4});
    // Lowercase is refused, yet the scan has already run and recorded the chassis, as the list
    // size below shows.
    EXPECT_EQ(count("talvern", model), -1);
    EXPECT_EQ(countValue, 0);
    EXPECT_EQ(foundChassisList.size(), 1u) << "the scan runs before the vendor test";
    EXPECT_FALSE(logged("PXISA_Chassis_GetCount: model mismatch"))
        << "a vendor mismatch is not logged";
    EXPECT_EQ(bus(model, 0, 1, "talvern"), -1);
    EXPECT_EQ(busValue, -77);
    EXPECT_TRUE(logged("PXISA_Chassis_GetPCIRootBusNumber: Vendor missmatch"));

    // Both entries of kVendorNames are accepted by both calls. Switch bus 2 gives root bus 3.
    EXPECT_EQ(count("QUENTARIS", model), 0);
    EXPECT_EQ(countValue, 1);
    EXPECT_EQ(bus(model, 0, 1, "QUENTARIS"), 0);
    EXPECT_EQ(busValue, 3);
}

TEST_F(DriverTest, CountRulesOnTheFinalValue) {
    addModelSwitch(0x02, eightDigitRow(0), {4});
    // No chassis of this model, but a non-zero count from the caller: success.
    EXPECT_EQ(count("TALVERN", eightDigitRow(1).partNumber, 3), 0);
    EXPECT_EQ(countValue, 3);
    // Started from 0, the same request fails and logs the model mismatch.
    EXPECT_EQ(count("TALVERN", eightDigitRow(1).partNumber, 0), -1);
    EXPECT_EQ(countValue, 0);
    EXPECT_TRUE(logged("PXISA_Chassis_GetCount: model mismatch"));
    // Part numbers compare whole.
    EXPECT_EQ(count("TALVERN", std::string(eightDigitRow(0).partNumber) + " ", 0), -1);
    // A seven-character prefix fails too.
    EXPECT_EQ(count("TALVERN", std::string(eightDigitRow(0).partNumber).substr(0, 7), 0), -1);
}

TEST_F(DriverTest, RepeatedCountsAgree) {
    addModelSwitch(0x02, eightDigitRow(0), {4});
    // Two switches of one model. Three counts in a row stay at 2, because a rescan adds no chassis
    // whose switch bus is already listed.
    addModelSwitch(0x10, eightDigitRow(0), {0x12});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(count("TALVERN", eightDigitRow(0).partNumber), 0);
        EXPECT_EQ(countValue, 2);
    }
}

TEST_F(DriverTest, NothingFoundIsAScanError) {
    tree.addPci("0000:00:1c.0", 0xF00D, 0x0101);
    // A device that is no switch: the scan finds nothing, the count fails, and the caller's 5 is
    // kept.
    EXPECT_EQ(count("TALVERN", eightDigitRow(0).partNumber, 5), -1);
    EXPECT_EQ(countValue, 5);
    EXPECT_TRUE(logged("scanPCIBusTree: No Chassis found!"));
    EXPECT_EQ(log().back(), "PXISA_Chassis_GetCount: Error Scanning PCI tree!");
}

// Model a sits on switch buses 0x20 and 0x05, and model b on 0x30. Sorting by bus makes 0x05
// chassis 1 of a, so its root bus is 0x06, and chassis 2 gives 0x21. The single chassis of b gives
// 0x31, logged in decimal as 49.
TEST_F(DriverTest, ChassisAreNumberedBySwitchBusPerModel) {
    const std::string a = eightDigitRow(0).partNumber;
    const std::string b = hyphenatedRow().partNumber;
    addModelSwitch(0x20, eightDigitRow(0), {0x22});
    addModelSwitch(0x30, hyphenatedRow(), {0x32});
    addModelSwitch(0x05, eightDigitRow(0), {0x07});
    EXPECT_EQ(count("TALVERN", a), 0);
    EXPECT_EQ(countValue, 2);
    EXPECT_EQ(count("QUENTARIS", b), 0);
    EXPECT_EQ(countValue, 1);

    EXPECT_EQ(bus(a, 0, 1), 0);
    EXPECT_EQ(busValue, 0x06) << "chassis 1 of the model is the one on switch bus 0x05";
    EXPECT_EQ(bus(a, 0, 2), 0);
    EXPECT_EQ(busValue, 0x21);
    EXPECT_EQ(bus(b, 0, 1), 0);
    EXPECT_EQ(busValue, 0x31) << "each model counts from 1";
    EXPECT_EQ(log().back(), "PXISA_Chassis_GetPCIRootBusNumber: returning busNumber = 49");
}

TEST_F(DriverTest, SegmentsAreBridgeBusesPlusOne) {
    const std::string model = eightDigitRow(1).partNumber;
    // Bridges given as 9 then 6 are stored sorted as 6, 9, 0, 0.
    addModelSwitch(0x02, eightDigitRow(1), {9, 6});
    ASSERT_EQ(count("TALVERN", model), 0);
    const std::int32_t expected[] = {3, 7, 10, 1,
                                     1};  // switch bus + 1, bridges 6 and 9 + 1, empty slots
    for (std::int32_t segment = 0; segment <= 4; ++segment) {
        EXPECT_EQ(bus(model, segment, 1), 0) << segment;
        EXPECT_EQ(busValue, expected[segment]) << segment;
    }
    EXPECT_TRUE(logged("PXISA_Chassis_GetPCIRootBusNumber(TALVERN, " + model + ", 1, 1)"));
}

TEST_F(DriverTest, RequestsOutsideTheChassisOrSegmentsFail) {
    const std::string model = eightDigitRow(0).partNumber;
    // Before any count request the list is empty.
    EXPECT_EQ(bus(model, 1, 1), -1);
    EXPECT_EQ(busValue, -77);
    EXPECT_TRUE(
        logged("PXISA_Chassis_GetPCIRootBusNumber: chassisNumber 1 out of range, chassis of this "
               "model: 0"));

    addModelSwitch(0x02, eightDigitRow(0), {4});
    ASSERT_EQ(count("TALVERN", model), 0);
    struct Case {
        std::int32_t segment, chassisNumber;
        const char* message;
    };
    // chassisNumber is checked before segment. Each failure leaves the output at -77 and ends the
    // log with its own message.
    const Case cases[] = {
        {0, 0, "chassisNumber 0 out of range, chassis of this model: 1"},
        {0, 2, "chassisNumber 2 out of range, chassis of this model: 1"},
        {0, -1, "chassisNumber -1 out of range, chassis of this model: 1"},
        {-1, 1, "segment -1 out of range 0 to 4"},
        {5, 1, "segment 5 out of range 0 to 4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bus(model, c.segment, c.chassisNumber), -1) << c.message;
        EXPECT_EQ(busValue, -77) << c.message;
        EXPECT_EQ(log().back(), std::string("PXISA_Chassis_GetPCIRootBusNumber: ") + c.message);
    }
}

TEST_F(DriverTest, NullArgumentsFailWithoutTouchingAnything) {
    addModelSwitch(0x02, eightDigitRow(0), {4});
    EXPECT_EQ(PXISA_Chassis_GetCount("TALVERN", eightDigitRow(0).partNumber, nullptr), -1);
    EXPECT_EQ(PXISA_Chassis_GetCount(nullptr, eightDigitRow(0).partNumber, &countValue), -1);
    EXPECT_EQ(PXISA_Chassis_GetPCIRootBusNumber("TALVERN", nullptr, 0, 1, &busValue), -1);
    EXPECT_EQ(
        PXISA_Chassis_GetPCIRootBusNumber("TALVERN", eightDigitRow(0).partNumber, 0, 1, nullptr),
        -1);
    // Null arguments are refused before the scan, so no chassis is recorded.
    EXPECT_TRUE(foundChassisList.empty());
}

// Two threads count while two read segment 2 of chassis 2. That is the switch on 0x20, whose
// bridges sort to 0x22 and 0x25, so the answer is 0x26. listsLock keeps the shared lists whole
// throughout.
TEST_F(DriverTest, ConcurrentCallsOfOneProcessKeepTheListsIntact) {
    common::loggingEnabled = false;
    const std::string model = eightDigitRow(0).partNumber;
    addModelSwitch(0x20, eightDigitRow(0), {0x22, 0x25});
    addModelSwitch(0x05, eightDigitRow(0), {0x07});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                std::int32_t n = 0, b = 0;
                // A bus request that fails, as it does before any count has run, is not counted as
                // wrong; only a success with another value is.
                if (t % 2 == 0) {
                    if (PXISA_Chassis_GetCount("TALVERN", model.c_str(), &n) != 0 || n != 2)
                        ++wrong;
                } else if (PXISA_Chassis_GetPCIRootBusNumber("TALVERN", model.c_str(), 2, 2, &b) ==
                               0 &&
                           b != 0x26) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(foundChassisList.size(), 2u);
}

TEST_F(DriverTest, AScanWaitsForAnotherProcessHoldingTheEepromMutex) {
    addModelSwitch(0x02, eightDigitRow(0), {4});
    const std::string ready = root_.under("holder-ready");
    // The helper program gets the mutex name and a file path; the test waits up to 30000 ms for
    // that file to appear.
    test::ChildProcess holder = test::ChildProcess::start(test::programPath("lock_holder"),
                                                          {"Global\\ChassisEepromMutex", ready});
    ASSERT_TRUE(test::waitForFile(ready, 30000)) << "the holder did not take the mutex";
    std::atomic<bool> done{false};
    std::int32_t result = 99;
    std::thread caller([&] {
        result = count("TALVERN", eightDigitRow(0).partNumber);
        done = true;
    });
    // Not a timing measure: the scan must not start while the other process holds the mutex.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(foundChassisList.empty());
    // A holder that dies hands the mutex on.
    holder.kill();
    caller.join();
    // Once the holder is killed, the waiting scan runs and the count of one chassis comes back.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(countValue, 1);
}

TEST_F(DriverTest, LibraryFrameLogsNotificationsWithTheHostPath) {
    using platform::LibraryEvent;
    // Attach records the host path in processName; each notification is then logged with that path
    // under its DllMain name.
    platform::onLibraryEvent(LibraryEvent::ProcessAttach, false);
    const std::string host = platform::hostExecutablePath().value_or("?");
    EXPECT_EQ(processName.str(), host);
    EXPECT_TRUE(platform::onLibraryEvent(LibraryEvent::ThreadAttach, false));
    EXPECT_TRUE(platform::onLibraryEvent(LibraryEvent::ThreadDetach, false));
    EXPECT_TRUE(platform::onLibraryEvent(LibraryEvent::ProcessDetach, false));
    EXPECT_EQ(log(), (std::vector<std::string>{"DllMain(DLL_PROCESS_ATTACH) from " + host,
                                               "DllMain(DLL_THREAD_ATTACH) from " + host,
                                               "DllMain(DLL_THREAD_DETACH) from " + host,
                                               "DllMain(DLL_PROCESS_DETACH) from " + host}));
}

TEST(DriverFrame, WithoutTheLogDirectoryNothingIsWrittenAndTheNameStaysNA) {
    test::SandboxRoot root;
    // Reset first, so the check below shows that attach left the name alone when the log directory
    // is absent.
    processName = "N/A";
    EXPECT_TRUE(platform::onLibraryEvent(platform::LibraryEvent::ProcessAttach, true));
    EXPECT_FALSE(common::loggingEnabled);
    EXPECT_EQ(processName.str(), "N/A");
    // The directories are created only after attach, and even a count then writes no log file.
    root.createLogDirs();
    std::int32_t n = 0;
    PXISA_Chassis_GetCount("TALVERN", "x", &n);
    EXPECT_FALSE(platform::isFile(platform::fixedPath(platform::FixedPath::SwitchDriverLog)));
}

}  // namespace
}  // namespace talvern::chassis_switch
