// The diagnostic log, built once with each deliverable's settings.
#include <gtest/gtest.h>

#include <regex>

#include "files.h"
#include "log.h"
#include "paths.h"
#include "settings.h"
#include "test_support.h"

namespace talvern::common {
namespace {

using test::SandboxRoot;

std::string logPath() { return platform::fixedPath(kSettings.logFile); }

TEST(Log, SwitchIsDecidedFromTheDirectoryAtThatMoment) {
    SandboxRoot root;
    decideLogging();
    if (kSettings.hasLogSwitch) {
        EXPECT_FALSE(loggingEnabled);
        WriteLogFile("dropped");
        root.createLogDirs();
        WriteLogFile("still dropped: the switch was decided before the directory existed");
        EXPECT_FALSE(platform::isFile(logPath()));
        decideLogging();
    }
    EXPECT_TRUE(loggingEnabled);
}

TEST(Log, LineFormatAndFormatCharactersPassUnchanged) {
    SandboxRoot root;
    root.createLogDirs();
    platform::makeDirectories(platform::fixedPath(platform::FixedPath::BridgeDriverLogDir));
    decideLogging();
    WriteLogFile("readCache(): cache file does not exist");
    WriteLogFile("100% %s %d %n \\t");
    const auto lines = test::readLines(logPath());
    ASSERT_EQ(lines.size(), 2u);
    const std::regex form(R"(\d{2}-\d{2}-\d{4} \d{2}-\d{2}-\d{2} - readCache\(\): cache file does not exist)");
    EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
    EXPECT_EQ(lines[1].substr(22), "100% %s %d %n \\t");
}

TEST(Log, MissingDirectoryDropsLinesSilently) {
    SandboxRoot root;
    loggingEnabled = true;
    WriteLogFile("nowhere to go");
    EXPECT_FALSE(platform::isFile(logPath()));
}

}  // namespace
}  // namespace talvern::common
