// Clients, sessions and the library frame's log lines.
#include <cstring>
#include <regex>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "files.h"
#include "library_entry.h"
#include "paths.h"
#include "log.h"
#include "trm_test_fixture.h"

namespace talvern::trm::test {
namespace {

using SessionsTest = TrmTest;

// The labels are measured with strnlen capped at kLabelSize, so the 257-character label measures
// 257, which is more than the 256 allowed, while the 256-character one is the longest that passes.
TEST_F(SessionsTest, LabelLengthAndNullArgumentsAreCheckedBeforeTheLock) {
    const std::string longest(256, 'L');
    const std::string tooLong(257, 'L');
    std::int32_t id = -1;
    // Each of these four calls returns before the CallFrame is built, so no cache is read, no slot
    // is taken and the state file is never created.
    EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(0, tooLong.c_str(), &id), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(0, "", &id), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(0, nullptr, &id), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(0, "bench", nullptr), TRM_ERROR_INVALID_PARAMETER);
    // Every call failed before `*sessionId` could be written, so the -1 set above is still there.
    EXPECT_EQ(id, -1);
    // None of them read or created the cache.
    EXPECT_FALSE(platform::isFile(cachePath()));
    const auto log = newLogMessages();
    // A null label is logged as empty text with length 0, so the null call and the "" call both
    // leave this same entry line.
    EXPECT_TRUE(contains(log, "PXISA_ChassisTrig_OpenChassis(0, )"));
    EXPECT_TRUE(contains(log, "PXISA_ChassisTrig_OpenChassis(): invalid clientLabel"));
    EXPECT_TRUE(contains(log, "PXISA_ChassisTrig_OpenChassis(): invalid sessionId"));
    // No cache read was attempted, because every failure came ahead of the frame.
    EXPECT_FALSE(contains(log, "readCache(): cache file does not exist"));

    // Because the fixture's state starts empty, the first label lands in client slot 0, and strcpy
    // copies all 256 characters plus the NUL.
    EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(0, longest.c_str(), &id), TRM_SUCCESS);
    EXPECT_EQ(std::string(state().clients[0].label), longest);
}

// The entry line is logged first and the driver version second, both before the label checks. The
// success line is logged only after writeCache. The chassis number is never checked, so -2 is
// served.
TEST_F(SessionsTest, OpenLogsEntryVersionAndSuccess) {
    std::int32_t id = -1;
    ASSERT_EQ(PXISA_ChassisTrig_OpenChassis(-2, "bench", &id), TRM_SUCCESS);
    const auto log = newLogMessages();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "PXISA_ChassisTrig_OpenChassis(-2, bench)");
    EXPECT_TRUE(std::regex_match(log[1], std::regex(R"(Driver version: 1\.0\(\$Id: [0-9a-f]{40} \$\))"))) << log[1];
    EXPECT_EQ(log.back(), "PXISA_ChassisTrig_OpenChassis(): success: returning session ID: 0");
}

// addClient returns the index of a label that already exists, and addSession takes the lowest free
// session slot. So "scope" twice shares client 0, while its sessions are 0 and 1.
TEST_F(SessionsTest, OneLabelManySessionsSameClient) {
    const std::int32_t a = open("scope");
    const std::int32_t b = open("scope");
    const std::int32_t c = open("dmm");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    // The stored client indices are checked as readCache leaves them, not only as the call left
    // them in memory.
    readCache();
    EXPECT_EQ(state().sessions[a].client, state().sessions[b].client);
    EXPECT_NE(state().sessions[a].client, state().sessions[c].client);
}

// Closing a session only clears inUse, and addClient reuses only an empty label. Distinct labels
// therefore use up every client slot even though no session stays open.
TEST_F(SessionsTest, ClientTableFillsForTheBootEvenWhenSessionsClose) {
    for (int i = 0; i < kClientCount; ++i) {
        const std::int32_t id = open("client-" + std::to_string(i));
        ASSERT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id)), TRM_SUCCESS);
    }
    newLogMessages();
    std::int32_t id = -1;
    EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(0, "one-too-many", &id), TRM_ERROR_FAILED);
    EXPECT_TRUE(contains(newLogMessages(), "addClient(): all client slots are full"));
    // A known label still gets a session.
    EXPECT_EQ(open("client-7"), 0);
}

TEST_F(SessionsTest, SessionTableFullAndAFreedSlotIsReused) {
    // All the opens use one label, so only client 0 is used while every session slot fills.
    for (int i = 0; i < kSessionCount; ++i) ASSERT_EQ(open("busy"), i);
    newLogMessages();
    std::int32_t id = -1;
    EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(0, "newcomer", &id), TRM_ERROR_FAILED);
    EXPECT_TRUE(contains(newLogMessages(), "addSession(): all session slots are full"));
    // The failed open kept nothing: the new label was not registered either.
    readCache();
    for (const ClientSlot& c : state().clients) EXPECT_STRNE(c.label, "newcomer");

    // Slot 517 becomes the only free session, so the next open must land there.
    ASSERT_EQ(PXISA_ChassisTrig_CloseChassis(517), TRM_SUCCESS);
    EXPECT_EQ(open("newcomer"), 517);
}

TEST_F(SessionsTest, CloseChecksTheSessionId) {
    const std::int32_t id = open("bench");
    EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(1024), TRM_ERROR_INVALID_PARAMETER);
    // The cast gives 4294967295. checkSession compares as unsigned, so this value is rejected as
    // out of range rather than taken as a negative index.
    EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(-1)), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id)), TRM_SUCCESS);
    // The second close of the same ID finds inUse at 0.
    EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id)), TRM_ERROR_SESSION_CLOSED);
    const auto log = newLogMessages();
    EXPECT_TRUE(contains(log, "PXISA_ChassisTrig_CloseChassis( session: 4294967295)"));
    EXPECT_TRUE(contains(log, "checkSession() invalid session ID"));
    EXPECT_TRUE(contains(log, "PXISA_ChassisTrig_CloseChassis(): session successfully closed"));
    EXPECT_TRUE(contains(log, "checkSession() session already closed"));
    // The closed slot keeps its client.
    readCache();
    // Close clears only inUse. The client index stays 0, which is the first label in a fresh
    // state.
    EXPECT_EQ(state().sessions[id].inUse, 0);
    EXPECT_EQ(state().sessions[id].client, 0);
}

TEST_F(SessionsTest, LoggingIsDecidedAtAttachOnly) {
    talvern::test::removeTree(platform::fixedPath(platform::FixedPath::TalvernLogDir));
    // loggingEnabled is fixed when attach runs, so creating the log directories afterwards does
    // not make open write a log file.
    attach(false);
    EXPECT_FALSE(common::loggingEnabled);
    root_->createLogDirs();
    open("bench");
    EXPECT_FALSE(platform::isFile(logPath()));

    attach(true);
    EXPECT_TRUE(common::loggingEnabled);
    // The second argument picks the detach wording: false logs the FreeLibrary() line and true
    // logs the process-terminating line.
    platform::onLibraryEvent(platform::LibraryEvent::ThreadAttach, false);
    platform::onLibraryEvent(platform::LibraryEvent::ProcessDetach, false);
    platform::onLibraryEvent(platform::LibraryEvent::ProcessDetach, true);
    const auto log = newLogMessages();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "DllMain(DLL_THREAD_ATTACH) from " + processName());
    EXPECT_EQ(log[1], "DllMain(DLL_PROCESS_DETACH) from " + processName() + " FreeLibrary()!");
    EXPECT_EQ(log[2], "DllMain(DLL_PROCESS_DETACH) from " + processName() + " Process termincating");
    EXPECT_NE(processName(), "N/A");
}

#if !defined(_WIN32)
TEST_F(SessionsTest, AnUnterminatedLabelIsNotReadPastItsLongestLengthPlusOne) {
    // 257 bytes without a NUL, ending where the caller's memory ends: any read
    // further would fault.
    const long page = ::sysconf(_SC_PAGESIZE);
    // Two pages are mapped and the second is made inaccessible, so any byte read past the first
    // page faults.
    void* map = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* second = static_cast<char*>(map) + page;
    ASSERT_EQ(::mprotect(second, page, PROT_NONE), 0);
    // The label fills the last kLabelSize bytes of the readable page, with no NUL anywhere.
    char* label = second - kLabelSize;
    std::memset(label, 'u', kLabelSize);
    std::int32_t id = -1;
    // strnlen stops at kLabelSize and gives 257, which is rejected. The entry line prints only
    // those 257 bytes, so nothing reaches the guard page.
    EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(1, label, &id), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(id, -1);
    // The longest label, NUL included, ends at the same place and is served.
    label[kLabelSize - 1] = '\0';
    // The length is now 256, and strcpy copies 257 bytes, all of them inside the readable page.
    EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(1, label, &id), TRM_SUCCESS);
    EXPECT_EQ(id, 0);
    ::munmap(map, 2 * page);
}
#endif

}  // namespace
}  // namespace talvern::trm::test
