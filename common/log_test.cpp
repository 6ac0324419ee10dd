// The diagnostic log, built once with each deliverable's settings.
#include <gtest/gtest.h>

#include <regex>

#if !defined(_WIN32)
#include <unistd.h>
#endif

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

TEST(Log, LinesReachTheFileAsThroughATextModeStream) {
    // "%s - %s\n" on a stream opened with "a": the message ends at its first NUL
    // (a host path narrowed to 8 bits can hold one), and every line feed is the
    // platform's text line end.
    SandboxRoot root;
    root.createLogDirs();
    platform::makeDirectories(platform::fixedPath(platform::FixedPath::BridgeDriverLogDir));
    decideLogging();
    WriteLogFile(std::string("cut at\0the NUL", 14));
    WriteLogFile("one line");
#if defined(_WIN32)
    const std::string eol = "\r\n";
#else
    const std::string eol = "\n";
#endif
    const std::string stamp = R"(\d{2}-\d{2}-\d{4} \d{2}-\d{2}-\d{2} - )";
    const std::string bytes = test::readFileOrEmpty(logPath());
    EXPECT_TRUE(std::regex_match(bytes, std::regex(stamp + "cut at" + eol + stamp + "one line" + eol))) << bytes;
}

TEST(Log, ControlCharactersCannotStartALineOfTheirOwn) {
    // A client label such as "x\r\n<date> - forged" must stay inside its line.
    SandboxRoot root;
    root.createLogDirs();
    platform::makeDirectories(platform::fixedPath(platform::FixedPath::BridgeDriverLogDir));
    decideLogging();
    WriteLogFile("label x\r\n01-01-2026 00-00-00 - forged\x1b[2J\x7f\tend \xc3\xa9\\n");
    const auto lines = test::readLines(logPath());
    ASSERT_EQ(lines.size(), 1u);
    // Tabs are the library's own (its messages use them); the rest byte for byte.
    EXPECT_EQ(lines[0].substr(22), "label x\\r\\n01-01-2026 00-00-00 - forged\\x1B[2J\\x7F\tend \xc3\xa9\\n");
    EXPECT_EQ(escapeLogText("a\tb\x01"), "a\\x09b\\x01");
}

#if !defined(_WIN32)
TEST(Log, FifoOrSymlinkedDirectoryAtTheLogPathIsNotWritten) {
    SandboxRoot root;
    const std::string path = logPath();
    const std::string dir = path.substr(0, path.rfind('/'));
    decideLogging();
    loggingEnabled = true;
    {
        // Another user's FIFO: the line is dropped at once, nobody waits for a reader.
        platform::makeDirectories(dir);
        test::FifoTrap fifo(path);
        ASSERT_TRUE(fifo.created());
        WriteLogFile("not into a FIFO");
        EXPECT_FALSE(fifo.hadToRelease());
    }
    // A log directory that is a symbolic link is not followed.
    ASSERT_TRUE(test::removeTree(dir));
    const std::string elsewhere = root.under("elsewhere");
    platform::makeDirectories(elsewhere);
    ASSERT_EQ(::symlink(elsewhere.c_str(), dir.c_str()), 0);
    WriteLogFile("not through a symlink");
    EXPECT_FALSE(platform::isFile(elsewhere + path.substr(path.rfind('/'))));
}
#endif

TEST(Log, MissingDirectoryDropsLinesSilently) {
    SandboxRoot root;
    loggingEnabled = true;
    WriteLogFile("nowhere to go");
    EXPECT_FALSE(platform::isFile(logPath()));
}

}  // namespace
}  // namespace talvern::common
