// TALVERNChDrSw loaded at run time, as a host loads it: its exports, its log
// frame, and (Linux) a fake PCI tree or (Windows) the platform's SetupAPI.
#include <gtest/gtest.h>

#include <algorithm>

#include <talvern/chassis_driver.h>

#include "dynamic_library.h"
#include "host_process.h"
#include "paths.h"
#include "test_support.h"

namespace talvern {
namespace {

using GetCount = PXISA_Chassis_GetCount_Fn;
using GetBus = PXISA_Chassis_GetPCIRootBusNumber_Fn;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ChassisSwitchLibrary, AnswersThroughItsExports) {
    test::SandboxRoot root;
    root.createLogDirs();
#if !defined(_WIN32)
    std::string output;
    ASSERT_EQ(test::runProgram(TALVERN_PYTHON,
                               {TALVERN_FAKE_PCI_DIR "/make_tree.py",
                                TALVERN_FAKE_PCI_DIR "/trees/switch_two_chassis.tree", root.path()},
                               &output),
              0)
        << output;
#endif
    platform::DynamicLibrary library =
        platform::DynamicLibrary::load(test::sharedLibraryPath("TALVERNChDrSw"));
    ASSERT_TRUE(library.isLoaded()) << library.errorText();
    auto getCount = reinterpret_cast<GetCount>(library.symbol("PXISA_Chassis_GetCount"));
    auto getBus = reinterpret_cast<GetBus>(library.symbol("PXISA_Chassis_GetPCIRootBusNumber"));
    ASSERT_NE(getCount, nullptr);
    ASSERT_NE(getBus, nullptr);
    // That nothing else is exported is checked on the library file itself, name
    // by name, by the TALVERNChDrSw.exports test: a guessed internal name looked
    // up here would pass whenever the compiler spells it differently.

    std::int32_t count = 0;
    std::int32_t bus = -5;
    const std::string logFile = platform::fixedPath(platform::FixedPath::SwitchDriverLog);
#if defined(_WIN32)
    // Wine's device tree holds no chassis switch: the scan runs and reports so.
    EXPECT_EQ(getCount("TALVERN", "90000104", &count), -1);
    EXPECT_EQ(count, 0);
    const auto scanLines = test::logMessages(logFile);
    EXPECT_TRUE(contains(scanLines, "scanPCIBusTree: No Chassis found!") ||
                contains(scanLines, "scanPCIBusTree: invalid device handle"));
    EXPECT_EQ(scanLines.back(), "PXISA_Chassis_GetCount: Error Scanning PCI tree!");
    EXPECT_EQ(getBus("TALVERN", "90000104", 0, 1, &bus), -1);
    EXPECT_EQ(bus, -5);
#else
    EXPECT_EQ(getCount("TALVERN", "90000104", &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(getBus("TALVERN", "90000104", 1, 1, &bus), 0);
    EXPECT_EQ(bus, 8);
#endif
    const auto lines = test::logMessages(logFile);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "DllMain(DLL_PROCESS_ATTACH) from " + platform::hostExecutablePath().value_or("?"));
    EXPECT_TRUE(contains(lines, "createmutex()"));
}

}  // namespace
}  // namespace talvern
