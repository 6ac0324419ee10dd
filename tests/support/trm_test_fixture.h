// A trigger manager in a sandbox: fresh root, log directory present, the frame
// attached as at library load.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "trigger_manager_internal.h"

namespace talvern::trm::test {

class TrmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Re-runs process attach: log switch, process name, the global mutex.
    void attach(bool withLogDir = true);
    std::string cachePath() const;
    std::string logPath() const;
    // Log messages (without timestamps) written since the last call.
    std::vector<std::string> newLogMessages();
    // Opens a session; fails the test when it does not succeed.
    std::int32_t open(const std::string& label);

    std::unique_ptr<talvern::test::SandboxRoot> root_;
    std::size_t seenLogLines_ = 0;
};

bool contains(const std::vector<std::string>& lines, const std::string& line);

}  // namespace talvern::trm::test
