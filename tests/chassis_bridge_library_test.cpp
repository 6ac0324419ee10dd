// TALVERNCh8s and TALVERNCh loaded at run time side by side, as a resource
// manager loads every chassis driver: each answers for its own model only.
#include <gtest/gtest.h>

#include <algorithm>

#include <talvern/chassis_driver.h>

#include "dynamic_library.h"
#include "files.h"
#include "host_process.h"
#include "paths.h"
#include "test_support.h"

namespace talvern {
namespace {

using GetCount = PXISA_Chassis_GetCount_Fn;
using GetBus = PXISA_Chassis_GetPCIRootBusNumber_Fn;

struct Driver {
    platform::DynamicLibrary library;
    GetCount getCount = nullptr;
    GetBus getBus = nullptr;
};

Driver load(const std::string& name) {
    Driver d;
    d.library = platform::DynamicLibrary::load(test::sharedLibraryPath(name));
    if (d.library.isLoaded()) {
        d.getCount = reinterpret_cast<GetCount>(d.library.symbol("PXISA_Chassis_GetCount"));
        d.getBus = reinterpret_cast<GetBus>(d.library.symbol("PXISA_Chassis_GetPCIRootBusNumber"));
    }
    return d;
}

TEST(ChassisBridgeLibraries, EachAnswersForItsModel) {
    test::SandboxRoot root;
    platform::makeDirectories(platform::fixedPath(platform::FixedPath::BridgeDriverLogDir));
#if !defined(_WIN32)
    std::string output;
    ASSERT_EQ(test::runProgram(TALVERN_PYTHON,
                               {TALVERN_FAKE_PCI_DIR "/make_tree.py",
                                TALVERN_FAKE_PCI_DIR "/trees/bridge_two_bridge.tree", root.path()},
                               &output),
              0)
        << output;
#endif
    Driver eighteen = load("TALVERNCh8s");
    Driver two = load("TALVERNCh");
    ASSERT_TRUE(eighteen.getCount && eighteen.getBus) << eighteen.library.errorText();
    ASSERT_TRUE(two.getCount && two.getBus) << two.library.errorText();

    // Each library knows only its own model code.
    std::int32_t count = 0;
    EXPECT_EQ(eighteen.getCount("TALVERN", TALVERN_MODEL_TALVERNCh, &count), -1);
    EXPECT_EQ(two.getCount("TALVERN", TALVERN_MODEL_TALVERNCh8s, &count), -1);
    EXPECT_EQ(count, 0);

    std::int32_t bus = -5;
#if defined(_WIN32)
    // Wine's device tree has no such bridge: a successful count of zero.
    EXPECT_EQ(two.getCount("TALVERN", TALVERN_MODEL_TALVERNCh, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(two.getBus("TALVERN", TALVERN_MODEL_TALVERNCh, 2, 1, &bus), -1);
    EXPECT_EQ(bus, -5);
#else
    EXPECT_EQ(eighteen.getCount("TALVERN", TALVERN_MODEL_TALVERNCh8s, &count), -1)
        << "two bridges: not the 18-slot";
    EXPECT_EQ(two.getCount("TALVERN", TALVERN_MODEL_TALVERNCh, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(two.getBus("TALVERN", TALVERN_MODEL_TALVERNCh, 1, 1, &bus), 0);
    EXPECT_EQ(bus, 5);
    EXPECT_EQ(two.getBus("TALVERN", TALVERN_MODEL_TALVERNCh, 2, 1, &bus), 0);
    EXPECT_EQ(bus, 10);
#endif
    const auto lines = test::logMessages(platform::fixedPath(platform::FixedPath::BridgeDriverLog));
    const std::string attach =
        "DllMain(DLL_PROCESS_ATTACH) from " + platform::hostExecutablePath().value_or("?");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), attach), 2)
        << "one line per library, in the one log";
}

// The process-end notification comes after the library's static objects were
// destroyed, and its line must still carry the host's name. glibc fills freed
// memory with the MALLOC_PERTURB_ byte, so a name read after it was freed shows.
TEST(ChassisBridgeLibraries, TheProcessEndLineCarriesTheHostsName) {
    test::SandboxRoot root;
    platform::makeDirectories(platform::fixedPath(platform::FixedPath::BridgeDriverLogDir));
    test::setEnv("MALLOC_PERTURB_", "165");
    for (const char* library : {"TALVERNCh", "TALVERNCh8s"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(test::runProgram(test::programPath("library_host"), {library}), 0);
        const auto lines = test::logMessages(platform::fixedPath(platform::FixedPath::BridgeDriverLog));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "DllMain(DLL_PROCESS_DETACH) from " + test::programPath("library_host"));
    }
    test::unsetEnv("MALLOC_PERTURB_");
}

}  // namespace
}  // namespace talvern
