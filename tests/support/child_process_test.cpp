// The child-process helper that the multi-process tests and the crash stress
// rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace talvern::test {
namespace {

TEST(ChildProcess, IsRunningUntilKilled) {
    SandboxRoot root;
    const std::string ready = root.under("ready");
    ChildProcess child =
        ChildProcess::start(programPath("lock_holder"), {"Local\\TALVERN_ChildProcessTest", ready});
    ASSERT_TRUE(waitForFile(ready, 30000));
    EXPECT_TRUE(child.isRunning());
    child.kill();
    EXPECT_FALSE(child.isRunning());
}

TEST(ChildProcess, EndedChildIsNotRunningAndKeepsItsExitCode) {
    // lock_holder without arguments ends at once with 2.
    ChildProcess child = ChildProcess::start(programPath("lock_holder"), {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child.isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(child.isRunning());
    EXPECT_EQ(child.wait(), 2);
}

}  // namespace
}  // namespace talvern::test
