// pxictl chassis end to end: the program loads each driver from its directory
// and prints what the driver answers (Linux: fake PCI trees; Windows: Wine's tree).
#include <gtest/gtest.h>

#include <talvern/version.h>

#include "files.h"
#include "paths.h"
#include "test_support.h"

namespace talvern {
namespace {

// Prepends --root with the sandbox path and the chassis subcommand, so the args given are options
// of chassis. Returns the exit code and captures the output.
int pxictl(const test::SandboxRoot& root, const std::vector<std::string>& args,
           std::string* output) {
    std::vector<std::string> all{"--root", root.path(), "chassis"};
    all.insert(all.end(), args.begin(), args.end());
    return test::runProgram(test::programPath("pxictl"), all, output);
}

#if !defined(_WIN32)
// Same tree builder as the other chassis tests. A failed ASSERT returns only from this helper.
void buildTree(const test::SandboxRoot& root, const std::string& name) {
    std::string output;
    ASSERT_EQ(test::runProgram(TALVERN_PYTHON,
                               {TALVERN_FAKE_PCI_DIR "/make_tree.py",
                                TALVERN_FAKE_PCI_DIR "/trees/" + name + ".tree", root.path()},
                               &output),
              0)
        << output;
}

// Each case builds a fresh sandbox and tree and checks the exit code and the output after the
// first line. Buses are printed in decimal, so the 0x23 seen by the driver is printed as 35. An
// explicit --model or --driver that finds nothing (for example, the 18-slot driver on a two-bridge
// tree) exits 1 with nothing after the first line.
TEST(PxictlChassis, PrintsEveryChassisWithItsSegmentBuses) {
    struct Case {
        const char* tree;
        std::vector<std::string> args;
        int exitCode;
        std::string output;  // after the first line, which names the library
    };
    const std::string ch8s = TALVERN_MODEL_TALVERNCh8s, ch = TALVERN_MODEL_TALVERNCh;
    const Case cases[] = {
        {"switch_two_chassis",
         {},
         0,
         "TALVERN 90000104: 2 chassis\n"
         "  chassis 1: segment 0 bus 6, segment 1 bus 8, segment 2 bus 11\n"
         "  chassis 2: segment 0 bus 33, segment 1 bus 35, segment 2 bus 38\n"},
        {"switch_one_chassis",
         {"--vendor", "QUENTARIS", "--model", "90000102"},
         0,
         "QUENTARIS 90000102: 1 chassis\n  chassis 1: segment 0 bus 3, segment 1 bus 5, segment 2 "
         "bus 10\n"},
        {"switch_one_chassis", {"--model", "90000104"}, 1, ""},
        {"no_chassis", {}, 1, ""},
        {"bridge_18slot",
         {"--driver", "TALVERNCh8s"},
         0,
         "TALVERN " + ch8s + ": 1 chassis\n  chassis 1: segment 1 bus 5\n"},
        {"bridge_two_bridge",
         {"--driver", "TALVERNCh"},
         0,
         "TALVERN " + ch + ": 1 chassis\n  chassis 1: segment 1 bus 5, segment 2 bus 10\n"},
        {"bridge_two_bridge", {"--driver", "TALVERNCh8s"}, 1, ""},
    };
    for (const Case& c : cases) {
        test::SandboxRoot root;
        buildTree(root, c.tree);
        std::string output;
        EXPECT_EQ(pxictl(root, c.args, &output), c.exitCode) << c.tree;
        // Even a failing run must print the library line; otherwise the whole test stops here.
        const std::size_t firstLine = output.find('\n');
        ASSERT_NE(firstLine, std::string::npos) << c.tree;
        EXPECT_EQ(output.substr(firstLine + 1), c.output) << c.tree;
    }
}

// The JSON must start with the driver object at offset 0. It is compared in full from "models" to
// the end, which skips the library path in between.
TEST(PxictlChassis, JsonHoldsTheSameAnswers) {
    test::SandboxRoot root;
    buildTree(root, "switch_two_chassis");
    std::string output;
    ASSERT_EQ(pxictl(root, {"--json"}, &output), 0) << output;
    const std::size_t models = output.find("\"models\": [");
    ASSERT_NE(models, std::string::npos) << output;
    EXPECT_EQ(output.find("{\n  \"driver\": \"TALVERNChDrSw\",\n  \"library\": \""), 0u) << output;
    EXPECT_EQ(output.substr(models),
              "\"models\": [\n"
              "    {\"vendor\": \"TALVERN\", \"model\": \"90000104\", \"count\": 2, \"chassis\": ["
              "{\"number\": 1, \"segments\": [{\"segment\": 0, \"bus\": 6}, {\"segment\": 1, \"bus\": 8}, "
              "{\"segment\": 2, \"bus\": 11}]}, "
              "{\"number\": 2, \"segments\": [{\"segment\": 0, \"bus\": 33}, {\"segment\": 1, \"bus\": 35}, "
              "{\"segment\": 2, \"bus\": 38}]}]}\n"
              "  ]\n}\n");
}
#endif

// With no chassis, the exit code is still 1, yet the JSON keeps the driver name and the models
// key, holds no chassis numbers, and ends with a newline.
TEST(PxictlChassis, JsonWithoutChassisListsNoneAndFails) {
    // No tree under the sandbox on Linux; Wine's own tree on Windows.
    test::SandboxRoot root;
    std::string output;
    EXPECT_EQ(pxictl(root, {"--json", "--driver", "TALVERNCh"}, &output), 1);
    EXPECT_NE(output.find("\"driver\": \"TALVERNCh\""), std::string::npos) << output;
    EXPECT_NE(output.find("\"models\": ["), std::string::npos) << output;
    EXPECT_EQ(output.find("\"number\""), std::string::npos) << output;
    EXPECT_EQ(output.back(), '\n') << output;
}

// The first line is "pxictl VERSION (". Each of the four libraries must then start its own line
// with its name, the same version, and ": ".
TEST(PxictlVersion, NamesPxictlAndEveryLibraryWithTheSdkVersion) {
    std::string output;
    ASSERT_EQ(test::runProgram(test::programPath("pxictl"), {"--version"}, &output), 0) << output;
    const std::string version = TALVERN_VERSION_STRING;
    EXPECT_EQ(output.find("pxictl " + version + " ("), 0u) << output;
    for (const char* library : {"TALVERNTriggerManager", "TALVERNChDrSw", "TALVERNCh8s", "TALVERNCh"}) {
        EXPECT_NE(output.find("\n" + std::string(library) + " " + version + ": "), std::string::npos)
            << library << "\n" << output;
    }
}

// Usage errors exit 2: an unknown driver name, --model without a value, and a stray argument. Help
// exits 0 and lists the --driver option.
TEST(PxictlChassis, UsageErrorsAndHelp) {
    test::SandboxRoot root;
    std::string output;
    EXPECT_EQ(pxictl(root, {"--driver", "TALVERNChX"}, &output), 2);
    EXPECT_EQ(pxictl(root, {"--model"}, &output), 2);
    EXPECT_EQ(pxictl(root, {"extra"}, &output), 2);
    ASSERT_EQ(pxictl(root, {"--help"}, &output), 0);
    EXPECT_NE(output.find("--driver NAME"), std::string::npos) << output;
}

// Both the default driver and an explicit TALVERNCh exit 1 when no chassis is found.
TEST(PxictlChassis, NoChassisIsAFailure) {
    // No tree under the sandbox on Linux; Wine's own tree on Windows.
    test::SandboxRoot root;
    std::string output;
    EXPECT_EQ(pxictl(root, {}, &output), 1);
    EXPECT_EQ(pxictl(root, {"--driver", "TALVERNCh"}, &output), 1);
}

}  // namespace
}  // namespace talvern
