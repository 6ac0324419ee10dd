/*
 * Base gtest fixture for trigger manager tests. SetUp creates a fresh SandboxRoot and reruns the
 * library's process attach inside it. TearDown closes the state file and global mutex before the
 * sandbox is deleted. newLogMessages and open tie tests to the log cursor and to session results.
 */
#include "trm_test_fixture.h"

#include <algorithm>

#include "library_entry.h"
#include "log.h"
#include "named_lock.h"
#include "paths.h"

namespace talvern::trm::test {

void TrmTest::SetUp() {
    root_ = std::make_unique<talvern::test::SandboxRoot>();
    attach();
}

// This order matters: handles into the sandbox must close before root_.reset() removes its
// directory.
void TrmTest::TearDown() {
    // The state file stays open between calls; on Windows an open file keeps
    // its directory from being removed.
    closeStateFile();
    common::closeGlobalMutex();
    root_.reset();
}

void TrmTest::attach(bool withLogDir) {
    if (withLogDir) root_->createLogDirs();
    // The mutex is closed first, so the attach creates it again under the current root.
    common::closeGlobalMutex();
    ASSERT_TRUE(platform::onLibraryEvent(platform::LibraryEvent::ProcessAttach, false));
    seenLogLines_ = 0;
    // The cursor is reset, then moved to the end, so the attach's own lines are never returned.
    newLogMessages();
}

std::string TrmTest::cachePath() const { return platform::fixedPath(platform::FixedPath::TriggerCache); }

std::string TrmTest::logPath() const { return platform::fixedPath(platform::FixedPath::TriggerManagerLog); }

std::vector<std::string> TrmTest::newLogMessages() {
    std::vector<std::string> all = talvern::test::logMessages(logPath());
    // min() stops the cursor from running past the end if the log became shorter than what was
    // already seen.
    std::vector<std::string> fresh(all.begin() + std::min(seenLogLines_, all.size()), all.end());
    seenLogLines_ = all.size();
    return fresh;
}

std::int32_t TrmTest::open(const std::string& label) {
    std::int32_t id = -1;
    // EXPECT is non-fatal, so on failure the test continues and gets whatever id holds, -1 if the
    // call left it unset.
    EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(1, label.c_str(), &id), TRM_SUCCESS) << label;
    return id;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace talvern::trm::test
