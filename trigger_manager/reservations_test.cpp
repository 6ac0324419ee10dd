// Line reservations through the exported calls, in one process and across
// processes that load the real library.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "files.h"
#include "paths.h"
#include "trm_test_fixture.h"

namespace talvern::trm::test {
namespace {

// Used as the starting value of every LineInfo field and of each failedIndex, so a check against
// it shows whether a call wrote to that out-parameter or left it alone.
constexpr std::int32_t kUnset = 77;  // sentinel for out-parameters that must stay untouched

// Buses 1, 2 and 3 are valid (the sample description); 0 and 4..7 are not.
class ReservationsTest : public TrmTest {
protected:
    // The base SetUp runs first, then the sample description is copied to the fixed
    // system-description path, so each test starts with buses 1 to 3 valid. An ASSERT failing here
    // stops the test before its body runs.
    void SetUp() override {
        TrmTest::SetUp();
        std::string sample;
        // The program path only supplies its parent directory; the samples folder is looked up
        // beside the test program.
        const auto path = std::filesystem::path(talvern::test::programPath("x")).parent_path() / "samples" / "pxisys.ini";
        ASSERT_TRUE(talvern::test::readFile(path.string(), &sample));
        ASSERT_TRUE(talvern::test::writeFile(platform::fixedPath(platform::FixedPath::SystemDescription), sample));
    }

    // With r left at its default of 1 this reserves; a 0 releases. The session is cast to
    // unsigned, so a negative session reaches the export as a large number.
    static std::int32_t reserve(std::int32_t s, std::int32_t bus, std::int32_t line, std::int32_t r = 1) {
        return PXISA_ChassisTrig_SetReservation(static_cast<std::uint32_t>(s), bus, line, r);
    }

    // Every integer starts at kUnset, so a test can tell which out-parameters the call filled in
    // and which it skipped.
    struct LineInfo {
        std::int32_t status = kUnset;
        std::int32_t state = kUnset;
        std::int32_t sourceBus = kUnset;
        std::int32_t sourceLine = kUnset;
        std::string owner;
    };
    // The owner buffer is filled with "untouched" before the call, so an owner that is not written
    // shows up as that text rather than as garbage. Its 256 bytes are the size the longest-label
    // test checks against.
    static LineInfo info(std::int32_t s, std::int32_t bus, std::int32_t line) {
        LineInfo i;
        char owner[256];
        std::strcpy(owner, "untouched");
        i.status = PXISA_ChassisTrig_GetLineInformation(static_cast<std::uint32_t>(s), bus, line, &i.state,
                                                        &i.sourceBus, &i.sourceLine, owner);
        i.owner = owner;
        return i;
    }

    // Splits the pairs into the two parallel arrays the export takes, in the same order, so
    // failedIndex counts into `pairs`. For example, {{1,5},{1,6}} becomes buses {1,1} and lines
    // {5,6} with a count of 2.
    static std::int32_t multiple(std::int32_t s, const std::vector<std::pair<int, int>>& pairs,
                                 std::int32_t* failedIndex) {
        std::vector<std::int32_t> buses, lines;
        for (auto [b, l] : pairs) {
            buses.push_back(b);
            lines.push_back(l);
        }
        return PXISA_ChassisTrig_SetReservationMultiple(static_cast<std::uint32_t>(s),
                                                        static_cast<std::int32_t>(pairs.size()), buses.data(),
                                                        lines.data(), failedIndex);
    }

    // The line as the cache file holds it.
    TriggerLineEntry stored(int bus, int line) {
        // The cache is read again first, so the entry shows what the file holds after the last
        // export, not what this process had in memory.
        readCache();
        return state().buses[bus].lines[line];
    }
};

// The same line is asked for three times: the first call wins, the same client asking again is
// told it already holds the line, and another client is told the line belongs to someone else.
TEST_F(ReservationsTest, SameClientAndOtherClient) {
    const std::int32_t scope = open("scope");
    const std::int32_t dmm = open("dmm");
    // The returned messages are discarded here, so the next call to newLogMessages sees only what
    // the reservations below log.
    newLogMessages();
    EXPECT_EQ(reserve(scope, 1, 0), TRM_SUCCESS);
    EXPECT_EQ(reserve(scope, 1, 0), TRM_ERROR_ALREADY_RESERVED);
    EXPECT_EQ(reserve(dmm, 1, 0), TRM_ERROR_RESERVED_BY_OTHER_CLIENT);
    const auto log = newLogMessages();
    // The log's first line echoes the arguments, and session 0 there is `scope`, the first session
    // this test opened.
    EXPECT_EQ(log.front(), "PXISA_ChassisTrig_SetReservation( session: 0, bus: 1, line: 0, reserve: 1)");
    EXPECT_TRUE(contains(log, "reserveLine() bus: 1, line: 0, reservation changed to 1"));
    EXPECT_TRUE(contains(log, "reserveLine() line already reserved by the same client"));
    EXPECT_TRUE(contains(log, "reserveLine() line already reserved by a different client"));
    const TriggerLineEntry e = stored(1, 0);
    EXPECT_EQ(e.reserved, 1);
    EXPECT_EQ(e.owner, state().sessions[scope].client);
}

// Two sessions opened under the label "scope" act as one client. The second sees the first one's
// line as its own, and is told it is already reserved rather than held by another client.
TEST_F(ReservationsTest, SessionsOfOneLabelActForOneClient) {
    const std::int32_t first = open("scope");
    const std::int32_t second = open("scope");
    ASSERT_EQ(reserve(first, 2, 5), TRM_SUCCESS);
    const LineInfo i = info(second, 2, 5);
    EXPECT_EQ(i.status, TRM_SUCCESS);
    EXPECT_EQ(i.state, 1);
    EXPECT_EQ(i.owner, "scope");
    EXPECT_EQ(reserve(second, 2, 5), TRM_ERROR_ALREADY_RESERVED);
    // Closing the session that reserved it releases nothing.
    ASSERT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(first)), TRM_SUCCESS);
    // The line stays reserved after its reserving session closes, because the reservation belongs
    // to the client and the second session of that client is still open.
    EXPECT_EQ(info(second, 2, 5).state, 1);
}

// Any client may release a line it does not hold. Releasing a line that is already free is refused
// with TRM_ERROR_LINE_NOT_RESERVED.
TEST_F(ReservationsTest, ReleaseByAnyClientAndOfAFreeLine) {
    const std::int32_t scope = open("scope");
    const std::int32_t dmm = open("dmm");
    ASSERT_EQ(reserve(scope, 3, 7), TRM_SUCCESS);
    newLogMessages();
    EXPECT_EQ(reserve(dmm, 3, 7, 0), TRM_SUCCESS);
    EXPECT_TRUE(contains(newLogMessages(), "reserveLine() bus: 3, line: 7, reservation changed to 0"));
    const TriggerLineEntry e = stored(3, 7);
    EXPECT_EQ(e.reserved, 0);
    // Only `reserved` drops to 0; the owner field still names scope's client after dmm released
    // the line.
    EXPECT_EQ(e.owner, state().sessions[scope].client) << "a release keeps the last owner";
    EXPECT_EQ(info(scope, 3, 7).state, 0);

    EXPECT_EQ(reserve(dmm, 3, 7, 0), TRM_ERROR_LINE_NOT_RESERVED);
    EXPECT_TRUE(contains(newLogMessages(), "reserveLine() line not reserved"));
}

// The log echoes the raw reserve value, 5 or -1, while the cache stores 1 for both. So a nonzero
// value counts as "reserve" and is not kept as a number.
TEST_F(ReservationsTest, AnyNonZeroReserveValueReserves) {
    const std::int32_t s = open("scope");
    newLogMessages();
    EXPECT_EQ(reserve(s, 2, 3, 5), TRM_SUCCESS);
    EXPECT_EQ(reserve(s, 2, 4, -1), TRM_SUCCESS);
    const auto log = newLogMessages();
    EXPECT_TRUE(contains(log, "reserveLine() bus: 2, line: 3, reservation changed to 5"));
    EXPECT_TRUE(contains(log, "reserveLine() bus: 2, line: 4, reservation changed to -1"));
    EXPECT_EQ(stored(2, 3).reserved, 1);
    EXPECT_EQ(stored(2, 4).reserved, 1);
}

// Buses or lines of 8 or below 0 fail the limits check. Buses 0, 4 and 7 are inside those limits
// but fail because the sample description does not name them. Each case is tried both reserving
// and releasing.
TEST_F(ReservationsTest, InvalidBusOrLine) {
    const std::int32_t s = open("scope");
    const struct {
        std::int32_t bus, line;
        const char* check;
    } cases[] = {
        {8, 0, "checkBusAndLine() bus or line outside of limits"},
        {1, 8, "checkBusAndLine() bus or line outside of limits"},
        {-1, 0, "checkBusAndLine() bus or line outside of limits"},
        {1, -1, "checkBusAndLine() bus or line outside of limits"},
        {0, 0, "checkBusAndLine() bus 0 is not valid"},
        {4, 2, "checkBusAndLine() bus 4 is not valid"},
        {7, 7, "checkBusAndLine() bus 7 is not valid"},
    };
    for (const auto& c : cases) {
        for (std::int32_t r : {1, 0}) {
            newLogMessages();
            EXPECT_EQ(reserve(s, c.bus, c.line, r), TRM_ERROR_INVALID_PARAMETER) << c.bus << "/" << c.line;
            const auto log = newLogMessages();
            // find stops at the first matching message. at + 1 is checked against end before it is
            // dereferenced, because the reserveLine message must come directly after the check.
            const auto at = std::find(log.begin(), log.end(), c.check);
            ASSERT_NE(at, log.end()) << c.check;
            ASSERT_NE(at + 1, log.end());
            EXPECT_EQ(*(at + 1), "reserveLine() invalid bus and/or line");
        }
    }
}

// Even a refused reservation logs writeCache, so the cache is written on that path. Sessions 1024
// and -1 are rejected as invalid parameters, while the id of a closed session gets
// TRM_ERROR_SESSION_CLOSED.
TEST_F(ReservationsTest, SetReservationChecksTheSessionAndAlwaysWritesTheCache) {
    const std::int32_t s = open("scope");
    ASSERT_EQ(reserve(s, 1, 1), TRM_SUCCESS);
    newLogMessages();
    EXPECT_EQ(reserve(s, 1, 1), TRM_ERROR_ALREADY_RESERVED);
    EXPECT_TRUE(contains(newLogMessages(), "writeCache(): writing data to cache file"));
    EXPECT_EQ(PXISA_ChassisTrig_SetReservation(1024, 1, 2, 1), TRM_ERROR_INVALID_PARAMETER);
    // Cast to unsigned, -1 becomes 4294967295, which is the value the log line below shows.
    EXPECT_EQ(PXISA_ChassisTrig_SetReservation(static_cast<std::uint32_t>(-1), 1, 2, 1), TRM_ERROR_INVALID_PARAMETER);
    auto log = newLogMessages();
    EXPECT_TRUE(contains(log, "PXISA_ChassisTrig_SetReservation( session: 4294967295, bus: 1, line: 2, reserve: 1)"));
    EXPECT_TRUE(contains(log, "checkSession() invalid session ID"));
    EXPECT_TRUE(contains(log, "writeCache(): writing data to cache file"));
    ASSERT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(s)), TRM_SUCCESS);
    EXPECT_EQ(reserve(s, 1, 2), TRM_ERROR_SESSION_CLOSED);
    EXPECT_EQ(stored(1, 2).reserved, 0);
}

TEST_F(ReservationsTest, MultipleReservesAllOrNone) {
    const std::int32_t scope = open("scope");
    const std::int32_t dmm = open("dmm");
    std::int32_t failed = kUnset;

    // Success: every line owned, failedIndex -1.
    EXPECT_EQ(multiple(scope, {{1, 0}, {2, 0}, {3, 0}}, &failed), TRM_SUCCESS);
    // After a successful multiple call, failedIndex is -1; the loop then confirms each of the
    // three lines is owned by scope.
    EXPECT_EQ(failed, -1);
    for (int bus : {1, 2, 3}) EXPECT_EQ(info(dmm, bus, 0).owner, "scope");

    // A pair named twice: the repeat fails, the earlier ones are released, -3.
    newLogMessages();
    // dmm already holds (1,5) from index 0 when index 2 names it again. That call fails with
    // TRM_ERROR_INVALID_PARAMETER, not ALREADY_RESERVED, even though reserveLine logs "same
    // client". failedIndex is 2, and (1,5) and (1,6) are both released again.
    EXPECT_EQ(multiple(dmm, {{1, 5}, {1, 6}, {1, 5}}, &failed), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(stored(1, 5).reserved, 0);
    EXPECT_EQ(stored(1, 6).reserved, 0);
    const auto log = newLogMessages();
    // Session 1 in this message is dmm.
    EXPECT_EQ(log.front(), "PXISA_ChassisTrig_SetReservationMultiple( session: 1, numElements: 3, ...)");
    EXPECT_TRUE(contains(log, "reserveLine() line already reserved by the same client"));
    EXPECT_TRUE(contains(log, "reserveLine() bus: 1, line: 6, reservation changed to 0"));

    // The second element held by another client: the first is released, -7.
    failed = kUnset;
    // Index 1, (2,0), belongs to scope, so the call stops there with failedIndex 1. Index 0,
    // (2,7), is rolled back, and index 2, (2,1), is never reserved.
    EXPECT_EQ(multiple(dmm, {{2, 7}, {2, 0}, {2, 1}}, &failed), TRM_ERROR_RESERVED_BY_OTHER_CLIENT);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(stored(2, 7).reserved, 0);
    EXPECT_EQ(stored(2, 1).reserved, 0);
    EXPECT_EQ(info(dmm, 2, 0).owner, "scope") << "another client's line is not released";

    // A line the caller already held fails at once and stays held.
    EXPECT_EQ(multiple(scope, {{3, 0}, {3, 1}}, &failed), TRM_ERROR_ALREADY_RESERVED);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(stored(3, 0).reserved, 1);
    EXPECT_EQ(stored(3, 1).reserved, 0);

    // An invalid element after a valid one.
    EXPECT_EQ(multiple(scope, {{3, 2}, {9, 0}}, &failed), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(stored(3, 2).reserved, 0);
}

TEST_F(ReservationsTest, MultipleCountsAndRequiredPointers) {
    const std::int32_t s = open("scope");
    std::int32_t failed = kUnset;
    const std::int32_t bus[] = {1};
    const std::int32_t line[] = {4};

    // A count of 0 reserves nothing and still reports success with failedIndex -1.
    EXPECT_EQ(PXISA_ChassisTrig_SetReservationMultiple(s, 0, bus, line, &failed), TRM_SUCCESS);
    EXPECT_EQ(failed, -1);

    failed = kUnset;
    newLogMessages();
    EXPECT_EQ(PXISA_ChassisTrig_SetReservationMultiple(s, -1, bus, line, &failed), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(failed, kUnset);
    // Comparing against the whole vector shows that a negative count logs only the entry line. It
    // is refused before any cache read or write, and failedIndex is not touched.
    EXPECT_EQ(newLogMessages(), (std::vector<std::string>{
                                    "PXISA_ChassisTrig_SetReservationMultiple( session: 0, numElements: -1, ...)"}));

    // Null required pointers: refused before the lock and the cache, nothing reserved.
    EXPECT_EQ(PXISA_ChassisTrig_SetReservationMultiple(s, 1, nullptr, line, &failed), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PXISA_ChassisTrig_SetReservationMultiple(s, 1, bus, nullptr, &failed), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PXISA_ChassisTrig_SetReservationMultiple(s, 1, bus, line, nullptr), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(failed, kUnset);
    const auto log = newLogMessages();
    EXPECT_TRUE(contains(log, "PXISA_ChassisTrig_SetReservationMultiple(): invalid parameter: null busList, "
                              "lineList or failedIndex"));
    // No readCache message means all three null-pointer calls were refused before the cache was
    // read.
    for (const std::string& m : log) EXPECT_EQ(m.find("readCache"), std::string::npos) << m;
    EXPECT_EQ(stored(1, 4).reserved, 0);

    // A closed session leaves failedIndex alone.
    ASSERT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(s)), TRM_SUCCESS);
    EXPECT_EQ(PXISA_ChassisTrig_SetReservationMultiple(s, 1, bus, line, &failed), TRM_ERROR_SESSION_CLOSED);
    EXPECT_EQ(failed, kUnset);
}

// On a free line only the state is written. The source bus, source line and owner keep their
// starting values, and the log reports the owner as N/A.
TEST_F(ReservationsTest, LineInformationOfFreeReservedAndRoutedLines) {
    const std::int32_t scope = open("scope");
    const std::int32_t dmm = open("dmm");

    newLogMessages();
    LineInfo i = info(dmm, 2, 0);
    EXPECT_EQ(i.status, TRM_SUCCESS);
    EXPECT_EQ(i.state, 0);
    EXPECT_EQ(i.sourceBus, kUnset);
    EXPECT_EQ(i.sourceLine, kUnset);
    EXPECT_EQ(i.owner, "untouched");
    auto log = newLogMessages();
    EXPECT_EQ(log.front(), "PXISA_ChassisTrig_GetLineInformation(  session: 1, bus: 2, line: 0)");
    EXPECT_EQ(log.back(), "PXISA_ChassisTrig_GetLineInformation(): returning reserveState: 0, owner: N/A");
    // It changes nothing, so it never writes the cache.
    for (const std::string& m : log) EXPECT_EQ(m.find("writeCache"), std::string::npos) << m;

    // Once scope reserves the line, dmm reads state 1 and owner "scope". The source fields are
    // still not written, since the line is reserved but not routed.
    ASSERT_EQ(reserve(scope, 2, 0), TRM_SUCCESS);
    newLogMessages();
    i = info(dmm, 2, 0);
    EXPECT_EQ(i.state, 1);
    EXPECT_EQ(i.owner, "scope");
    EXPECT_EQ(i.sourceBus, kUnset);
    EXPECT_EQ(newLogMessages().back(),
              "PXISA_ChassisTrig_GetLineInformation(): returning reserveState: 1, owner: scope");

    // Optional out-parameters may be null; the owner is then "N/A" in the log.
    std::int32_t st = kUnset;
    // The source and owner pointers are optional; the state is still returned through the one
    // pointer given.
    EXPECT_EQ(PXISA_ChassisTrig_GetLineInformation(dmm, 2, 0, &st, nullptr, nullptr, nullptr), TRM_SUCCESS);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(newLogMessages().back(), "PXISA_ChassisTrig_GetLineInformation(): returning reserveState: 1, owner: N/A");

    // A route recorded on the line (as the route calls leave it).
    readCache();
    state().buses[2].lines[0].routed = 1;
    state().buses[2].lines[0].routeSourceBus = 1;
    state().buses[2].lines[0].routeSourceLine = 6;
    writeCache();
    i = info(dmm, 2, 0);
    EXPECT_EQ(i.state, 2);
    EXPECT_EQ(i.sourceBus, 1);
    EXPECT_EQ(i.sourceLine, 6);
    EXPECT_EQ(i.owner, "scope");
    st = kUnset;
    EXPECT_EQ(PXISA_ChassisTrig_GetLineInformation(dmm, 2, 0, &st, nullptr, nullptr, nullptr), TRM_SUCCESS);
    EXPECT_EQ(st, 2);

    // Released but still routed: free; reserved again: routed from the old source.
    ASSERT_EQ(reserve(dmm, 2, 0, 0), TRM_SUCCESS);
    i = info(dmm, 2, 0);
    EXPECT_EQ(i.state, 0);
    EXPECT_EQ(i.sourceBus, kUnset);
    ASSERT_EQ(reserve(dmm, 2, 0), TRM_SUCCESS);
    i = info(scope, 2, 0);
    EXPECT_EQ(i.state, 2);
    EXPECT_EQ(i.sourceLine, 6);
    EXPECT_EQ(i.owner, "dmm");
}

// Each case must leave all four out-parameters at their starting values and must write no cache.
// The final log line is the same "invalid parameter" text for every case, including the one that
// returns TRM_ERROR_SESSION_CLOSED.
TEST_F(ReservationsTest, LineInformationErrorsWriteNothing) {
    const std::int32_t s = open("scope");
    const struct {
        std::uint32_t session;
        std::int32_t bus, line, status;
    } cases[] = {
        {static_cast<std::uint32_t>(s), 1, 8, TRM_ERROR_INVALID_PARAMETER},
        {static_cast<std::uint32_t>(s), 0, 0, TRM_ERROR_INVALID_PARAMETER},
        {static_cast<std::uint32_t>(s), -1, 0, TRM_ERROR_INVALID_PARAMETER},
        {1024, 1, 0, TRM_ERROR_INVALID_PARAMETER},
        {5, 1, 0, TRM_ERROR_SESSION_CLOSED},
    };
    // With (1,0) reserved, a case accepted by mistake would write state 1 and the owner "scope",
    // which the checks below would catch.
    ASSERT_EQ(reserve(s, 1, 0), TRM_SUCCESS);
    for (const auto& c : cases) {
        newLogMessages();
        LineInfo i;
        char owner[256] = "untouched";
        i.status = PXISA_ChassisTrig_GetLineInformation(c.session, c.bus, c.line, &i.state, &i.sourceBus,
                                                        &i.sourceLine, owner);
        EXPECT_EQ(i.status, c.status);
        EXPECT_EQ(i.state, kUnset);
        EXPECT_EQ(i.sourceBus, kUnset);
        EXPECT_EQ(i.sourceLine, kUnset);
        EXPECT_STREQ(owner, "untouched");
        const auto log = newLogMessages();
        EXPECT_EQ(log.back(), "PXISA_ChassisTrig_GetLineInformation(): returning error: invalid parameter");
        for (const std::string& m : log) EXPECT_EQ(m.find("writeCache"), std::string::npos) << m;
    }
    // A null reserveState is refused before the lock.
    newLogMessages();
    // reserveState is the only pointer that must not be null; here it is refused before the cache
    // is read.
    EXPECT_EQ(PXISA_ChassisTrig_GetLineInformation(s, 1, 0, nullptr, nullptr, nullptr, nullptr),
              TRM_ERROR_INVALID_PARAMETER);
    const auto log = newLogMessages();
    EXPECT_TRUE(contains(log, "PXISA_ChassisTrig_GetLineInformation(): invalid parameter: null reserveState"));
    for (const std::string& m : log) EXPECT_EQ(m.find("readCache"), std::string::npos) << m;
}

// A 256-character label does not fit a 256-byte owner buffer with its terminator, so 255
// characters come back. The buffer has 8 guard bytes on each side, 8 + 256 + 8 = 272 bytes, and
// the checks below confirm no write lands outside the middle 256.
TEST_F(ReservationsTest, LongestLabelIsCutToFitTheOwnerBuffer) {
    const std::string longest(256, 'L');
    const std::int32_t s = open(longest);
    ASSERT_EQ(reserve(s, 1, 3), TRM_SUCCESS);
    // The 256-byte buffer sits between guard bytes.
    char buffer[256 + 16];
    std::memset(buffer, '#', sizeof(buffer));
    std::int32_t st = kUnset;
    newLogMessages();
    ASSERT_EQ(PXISA_ChassisTrig_GetLineInformation(s, 1, 3, &st, nullptr, nullptr, buffer + 8), TRM_SUCCESS);
    EXPECT_EQ(st, 1);
    // Building a string from buffer + 8 stops at the first NUL, so this shows the terminator sits
    // right after the 255th character.
    EXPECT_EQ(std::string(buffer + 8), std::string(255, 'L'));
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '#'));
    EXPECT_EQ(std::string(buffer + 8 + 256, 8), std::string(8, '#'));
    EXPECT_EQ(newLogMessages().back(),
              "PXISA_ChassisTrig_GetLineInformation(): returning reserveState: 1, owner: " + std::string(255, 'L'));
}

// With the description file deleted, every in-range bus and line is refused, buses 1 to 3
// included. The multiple call fails at its first element, index 0.
TEST_F(ReservationsTest, WithoutASystemDescriptionNoLineCanBeReserved) {
    ASSERT_TRUE(platform::deleteFile(platform::fixedPath(platform::FixedPath::SystemDescription)));
    const std::int32_t s = open("scope");
    for (int bus = 0; bus < kBusCount; ++bus) {
        for (int line = 0; line < kLinesPerBus; ++line) {
            EXPECT_EQ(reserve(s, bus, line), TRM_ERROR_INVALID_PARAMETER) << bus << "/" << line;
        }
    }
    std::int32_t failed = kUnset;
    EXPECT_EQ(multiple(s, {{1, 0}}, &failed), TRM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(failed, 0);
}

// ---- across processes ---------------------------------------------------------------

class CrossProcessReservationsTest : public ReservationsTest {
protected:
    // Builds the reservation_client arguments: the test root path, the shared library's path, the
    // verb, the client label, then the bus and line as text.
    std::vector<std::string> clientArgs(const std::string& verb, const std::string& label, int bus, int line) {
        return {root_->path(), talvern::test::sharedLibraryPath("TALVERNTriggerManager"), verb, label,
                std::to_string(bus), std::to_string(line)};
    }
};

// A line reserved by a child process is seen by this process, and by a third, as owned by the
// child's label. The same label from yet another process counts as the same client. The child's
// exit code is the negated status.
TEST_F(CrossProcessReservationsTest, ALineReservedInOneProcessIsOwnedInAnother) {
    EXPECT_EQ(talvern::test::runProgram(talvern::test::programPath("reservation_client"),
                                        clientArgs("reserve", "remote-scope", 2, 6)),
              0);
    // Seen here, in this process...
    const std::int32_t local = open("local");
    const LineInfo i = info(local, 2, 6);
    EXPECT_EQ(i.state, 1);
    EXPECT_EQ(i.owner, "remote-scope");
    EXPECT_EQ(reserve(local, 2, 6), TRM_ERROR_RESERVED_BY_OTHER_CLIENT);
    // ...and in a third process.
    std::string out;
    EXPECT_EQ(talvern::test::runProgram(talvern::test::programPath("reservation_client"),
                                        clientArgs("info", "third", 2, 6), &out),
              0);
    // Only the first line of the child's output is compared, cut at the first \r or \n.
    EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), "state=1 owner=remote-scope");
    // The same label from another process is the same client.
    EXPECT_EQ(talvern::test::runProgram(talvern::test::programPath("reservation_client"),
                                        clientArgs("reserve", "remote-scope", 2, 6)),
              -TRM_ERROR_ALREADY_RESERVED);
}

// Each racer gets its own ready path plus the shared go path. The test waits for every ready file
// before writing go, so all four children are started before the line is released to them. Exit 0
// counts as a win, and the negated RESERVED_BY_OTHER_CLIENT as a loss.
TEST_F(CrossProcessReservationsTest, ProcessesRacingForOneLineExactlyOneWins) {
    constexpr int kRacers = 4;
    const std::string go = root_->under("go");
    std::vector<talvern::test::ChildProcess> racers;
    std::vector<std::string> ready;
    for (int r = 0; r < kRacers; ++r) {
        ready.push_back(root_->under("ready-" + std::to_string(r)));
        auto args = clientArgs("reserve", "racer-" + std::to_string(r), 3, 4);
        args.push_back(ready.back());
        args.push_back(go);
        racers.push_back(talvern::test::ChildProcess::start(talvern::test::programPath("reservation_client"), args));
    }
    for (const std::string& f : ready) ASSERT_TRUE(talvern::test::waitForFile(f, 60000)) << f;
    ASSERT_TRUE(talvern::test::writeFile(go, ""));
    int winners = 0, losers = 0;
    for (auto& racer : racers) {
        const int code = racer.wait();
        if (code == 0) ++winners;
        if (code == -TRM_ERROR_RESERVED_BY_OTHER_CLIENT) ++losers;
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(losers, kRacers - 1);
    const std::int32_t local = open("local");
    const LineInfo i = info(local, 3, 4);
    EXPECT_EQ(i.state, 1);
    // rfind with position 0 returns 0 only when the owner starts with "racer-". So the winner must
    // be one of the racers, whichever it was.
    EXPECT_EQ(i.owner.rfind("racer-", 0), 0u) << i.owner;
}

// pxictl's reservation verbs and the lines table, as a user sees them.
std::vector<std::string> outputLines(const std::string& out) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : out) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST_F(CrossProcessReservationsTest, PxictlReservesAndShowsTheLines) {
    const std::string pxictl = talvern::test::programPath("pxictl");
    std::string out;
    ASSERT_EQ(talvern::test::runProgram(pxictl, {"open", "scope"}, &out), 0);
    ASSERT_EQ(talvern::test::runProgram(pxictl, {"open", "dmm"}, &out), 0);
    EXPECT_EQ(talvern::test::runProgram(pxictl, {"reserve", "0", "1", "0"}, &out), 0);
    EXPECT_EQ(outputLines(out), (std::vector<std::string>{"bus 1 line 0 reserved"}));
    EXPECT_EQ(talvern::test::runProgram(pxictl, {"reserve", "1", "1", "0"}), 1);
    EXPECT_EQ(talvern::test::runProgram(pxictl, {"reserve", "1", "one", "0"}), 2);

    EXPECT_EQ(talvern::test::runProgram(pxictl, {"reserve-many", "1", "2:0", "1:0"}, &out), 1);
    EXPECT_EQ(outputLines(out), (std::vector<std::string>{"failed index: 1"}));
    EXPECT_EQ(talvern::test::runProgram(pxictl, {"reserve-many", "1", "2:0", "3:7"}, &out), 0);

    EXPECT_EQ(talvern::test::runProgram(pxictl, {"line", "1", "1", "0"}, &out), 0);
    EXPECT_EQ(outputLines(out), (std::vector<std::string>{"bus 1 line 0: reserved by scope"}));
    // dmm releases scope's line, which any client may do; the second release exits with 1 because
    // the line is already free.
    EXPECT_EQ(talvern::test::runProgram(pxictl, {"release", "1", "1", "0"}, &out), 0);
    EXPECT_EQ(talvern::test::runProgram(pxictl, {"line", "1", "1", "0"}, &out), 0);
    EXPECT_EQ(outputLines(out), (std::vector<std::string>{"bus 1 line 0: free"}));
    EXPECT_EQ(talvern::test::runProgram(pxictl, {"release", "1", "1", "0"}), 1);

    ASSERT_EQ(talvern::test::runProgram(pxictl, {"show"}, &out), 0);
    const auto text = outputLines(out);
    const auto table = std::find(text.begin(), text.end(), "Trigger lines (2 reserved):");
    ASSERT_NE(table, text.end()) << out;
    // The header plus eight line rows make table[1] to table[9]. Ten entries from the title onward
    // must exist before table[9] is read.
    ASSERT_GE(text.end() - table, 10);
    EXPECT_EQ(table[1], "  line  bus 1  bus 2  bus 3");
    EXPECT_EQ(table[2], "  0     -      dmm    -");
    EXPECT_EQ(table[9], "  7     -      -      dmm");

    ASSERT_EQ(talvern::test::runProgram(pxictl, {"show", "--json"}, &out), 0);
    // Carriage returns are removed so the expected JSON text, which uses '\n' only, matches on
    // either line ending.
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_NE(out.find("{\"bus\": 2, \"lines\": [\n      {\"line\": 0, \"reserved\": true, \"owner\": \"dmm\", "
                       "\"ownerClient\": 1, \"routed\": false}"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("{\"bus\": 0"), std::string::npos) << "only the valid buses";
}

}  // namespace
}  // namespace talvern::trm::test
