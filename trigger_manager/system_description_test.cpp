// The system description parser: number scans and line rules from tables, a
// small three-bus description as a golden record image, and the file itself.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "files.h"
#include "paths.h"
#include "trm_test_fixture.h"

namespace talvern::trm::test {
namespace {

// ---- number scans -----------------------------------------------------------

struct ListCase {
    // The raw line given to parseIntegerList, key and '=' included, since the function itself
    // finds where the list starts.
    const char* line;
    // Expected values in scan order; duplicates and out-of-range numbers stay, as range tests
    // belong to parseLine.
    std::vector<std::int32_t> values;
    // Expected count of tokens that readDecimal rejected, each skipped up to the next space or
    // comma.
    int unreadable;
};

// Each row traces one path through parseIntegerList: which slice is scanned (between first and
// last quote, after a lone quote, after the first '=', or the whole line) and how a token ends.
// For example "5abc,6" reads 5, fails at "abc" and skips to the comma, giving {5, 6} with one
// unreadable token. "1\r" counts one unreadable token because readDecimal skips '\r' as white
// space and then finds no digit; splitLines strips that byte before real lines arrive.
TEST(ParseIntegerList, Table) {
    // The magnitude 2147483648 passes readDecimal's overflow test, so "-2147483648" yields
    // INT32_MIN while "2147483648" fails only the final int32 range check and counts as
    // unreadable.
    const ListCase cases[] = {
        {"TriggerBusList = 1,2,3", {1, 2, 3}, 0},
        {"TriggerBusList = 1, ,2,,3", {1, 2, 3}, 0},
        {"TriggerBusList = 1,2,", {1, 2}, 0},
        {"TriggerBusList = 1,2 ", {1, 2}, 0},
        {"TriggerBusList = ", {}, 0},
        {"TriggerBusList =", {}, 0},
        {"TriggerBusList = \"\"", {}, 0},
        {"TriggerBusList = , ,", {}, 0},
        {"1 2,3", {1, 2, 3}, 0},                              // no '=': the whole line
        {"TriggerBusList = \"1,2,3\"", {1, 2, 3}, 0},          // quoted
        {"TriggerBusList = 9 \"4,5\" 6", {4, 5}, 0},           // quotes win over '='
        {"TriggerBusList = \"4,5\" 6 \"7\"", {4, 5, 6}, 2},    // first to last quote: 4,5" 6 "7
        {"TriggerBusList = \"4,5", {4, 5}, 0},                 // a lone quote: all after it
        {"TriggerBusList = 3,3,1", {3, 3, 1}, 0},              // order and duplicates kept
        {"TriggerBusList = -1,+2,0,7,8", {-1, 2, 0, 7, 8}, 0}, // not range-tested here
        {"TriggerBusList = 1,\t3", {1, 3}, 0},                 // white space before a number
        {"TriggerBusList = 2147483647,-2147483648", {2147483647, INT32_MIN}, 0},
        // Tokens that are no decimal integer add nothing and the scan goes on.
        {"TriggerBusList = 1,a,2", {1, 2}, 1},
        {"TriggerBusList = x", {}, 1},
        {"TriggerBusList = 1;2", {1}, 1},
        {"TriggerBusList = 1,2\t", {1, 2}, 1},  // a tab at the end is not a blank
        {"TriggerBusList = 5abc,6", {5, 6}, 1},
        {"TriggerBusList = -,7", {7}, 1},
        {"TriggerBusList = 99999999999,4", {4}, 1},
        {"TriggerBusList = 2147483648", {}, 1},
        {"TriggerBusList = 1\r", {1}, 1},
    };
    for (const ListCase& c : cases) {
        // Starting at -1 proves the count is written even when it is zero.
        int unreadable = -1;
        EXPECT_EQ(parseIntegerList(c.line, &unreadable), c.values) << c.line;
        EXPECT_EQ(unreadable, c.unreadable) << c.line;
    }
    // Called without the count argument, the same list comes back.
    EXPECT_EQ(parseIntegerList("TriggerBusList = 1,2"), (std::vector<std::int32_t>{1, 2}));
}

// Any number the patterns can form has at most three digits, as "1d2" with a digit byte, or a sign
// and one digit, as "1-2", so a value outside -99 to 999 would mean digits taken from outside the
// text.
TEST(ParseIntegerList, EveryByteEndsTheScan) {
    // A poor man's fuzz: every byte value in every position of a short value ends
    // the scan and yields only numbers made of the characters of the text.
    for (int b = 0; b < 256; ++b) {
        for (const char* pattern : {"X = %c", "X = 1%c2", "X = 1,%c,2", "X = \"%c\"", "X = %c%c"}) {
            // Thirty-two bytes hold the longest pattern with both bytes substituted and the
            // terminator.
            char line[32];
            // Each pattern gets the byte twice; single-%c patterns ignore the second. For byte 0
            // the written NUL ends the C string early, so the line passed on is cut at that point.
            std::snprintf(line, sizeof(line), pattern, static_cast<char>(b), static_cast<char>(b));
            for (std::int32_t v : parseIntegerList(line)) EXPECT_TRUE(v >= -99 && v <= 999) << line;
        }
    }
}

// "1]" yields 1 because reading stops at the first non-digit, and "1 = 2" yields 1 because only
// the text after the first '=' is read and the scan ends at the space. "300" shows no range test
// here. A line with no '=' gives -1, the same value "= -1" would give, while an empty or
// non-numeric value gives no value. "\"\"" loses its opening quote and leaves a lone '"', which
// holds no digit.
TEST(ParseKeyValue, Table) {
    const struct {
        const char* line;
        // No value here is what makes parseLine log an unreadable value for the bridge.
        std::optional<std::int32_t> value;
    } cases[] = {
        {"SourceTriggerBus = 3", 3},
        {"SourceTriggerBus=3", 3},
        {"SourceTriggerBus = 1]", 1},
        {"SourceTriggerBus =   -2", -2},
        {"SourceTriggerBus = \"2\"", 2},
        {"SourceTriggerBus = 1 = 2", 1},
        {"SourceTriggerBus = 300", 300},
        {"SourceTriggerBus", -1},
        {"", -1},
        {"SourceTriggerBus = ", std::nullopt},
        {"SourceTriggerBus = x", std::nullopt},
        {"SourceTriggerBus = \"\"", std::nullopt},
        {"SourceTriggerBus = 2147483648", std::nullopt},
        {"SourceTriggerBus = -2147483649", std::nullopt},
        {"SourceTriggerBus = -2147483648", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(parseKeyValue(c.line), c.value) << c.line;
}

// numberAfter reads from just after the first occurrence of the keyword, so a header's closing ']'
// simply ends the digits; a sign is accepted, which is how "-1" headers reach parseLine's range
// tests.
TEST(NumberAfter, Table) {
    EXPECT_EQ(numberAfter("[Chassis1TriggerBridge12]", "TriggerBridge"), 12);
    EXPECT_EQ(numberAfter("PXI_TRIG3 = 1", "PXI_TRIG"), 3);
    EXPECT_EQ(numberAfter("[Chassis1LineMappingSpec-1]", "LineMappingSpec"), -1);
    EXPECT_EQ(numberAfter("[Chassis1LineMappingSpec]", "LineMappingSpec"), std::nullopt);
    // 'x' is no digit, so the keyword is followed by no number.
    EXPECT_EQ(numberAfter("PXI_TRIGx = 1", "PXI_TRIG"), std::nullopt);
    // Eleven digits pass 2^31 and readDecimal reports overflow.
    EXPECT_EQ(numberAfter("[Chassis1TriggerBridge99999999999]", "TriggerBridge"), std::nullopt);
    EXPECT_EQ(numberAfter("no keyword", "TriggerBridge"), std::nullopt);
}

TEST(FormatLineList, Table) {
    EXPECT_EQ(formatLineList(0x0B), "0,1,3");
    EXPECT_EQ(formatLineList(0), "");
    EXPECT_EQ(formatLineList(0x01), "0");
    EXPECT_EQ(formatLineList(0xFF), "0,1,2,3,4,5,6,7");
    // All 32 bits are visited, so bit 31 prints even though lines run 0 to 7.
    EXPECT_EQ(formatLineList(0x80000001u), "0,31");
}

// Only '\r' directly before '\n' or at the very end is dropped; the blank middle line stays as "",
// a final '\n' adds no empty line, and a '\r' inside a line is kept.
TEST(SplitLines, CrLfAndLf) {
    EXPECT_EQ(splitLines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    EXPECT_EQ(splitLines("a\r\n"), (std::vector<std::string_view>{"a"}));
    EXPECT_EQ(splitLines("a\rb\r"), (std::vector<std::string_view>{"a\rb"}));
    // Empty text gives no lines at all, not one empty line.
    EXPECT_TRUE(splitLines("").empty());
}

// ---- line rules ---------------------------------------------------------------

struct BridgeExpectation {
    // Bridge record index, 0 to kBridgeRecordCount - 1.
    int index;
    std::int8_t sourceBus;
    std::int8_t destinationBus;
    // Expected mask per source line; bit d set means destination line d.
    std::uint32_t lineMap[kLinesPerBus];
};

// One named input text with the full bus, bridge and log outcome it must produce.
struct RuleCase {
    const char* name;
    const char* text;
    // Buses listed here must be valid; every other bus must not.
    std::vector<int> validBuses;
    std::vector<BridgeExpectation> bridges;  // all others must be zero
    std::vector<std::string> log;            // after "parseSystemFile"
};

// Parses the text with a sink that collects messages, then checks every bus, every bridge record
// and the whole log in order.
void checkCase(const RuleCase& c) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    const SystemTopology t = parseSystemDescription(c.text, [&log](const std::string& m) { log.push_back(m); });
    for (int b = 0; b < kBusCount; ++b) {
        const bool expected = std::find(c.validBuses.begin(), c.validBuses.end(), b) != c.validBuses.end();
        EXPECT_EQ(t.busValid[b], expected) << "bus " << b;
    }
    for (int b = 0; b < kBridgeRecordCount; ++b) {
        // Starts from a zeroed entry and copies in the fields of each expectation with this index,
        // so an unlisted bridge must parse to all zero.
        TriggerBridgeEntry expected{};
        for (const BridgeExpectation& e : c.bridges) {
            if (e.index != b) continue;
            expected.sourceBus = e.sourceBus;
            expected.destinationBus = e.destinationBus;
            std::memcpy(expected.lineMap, e.lineMap, sizeof(expected.lineMap));
        }
        // memcmp compares the whole entry, so a stray value in any field fails even if it is not
        // printed below.
        EXPECT_EQ(std::memcmp(&t.bridges[b], &expected, sizeof(expected)), 0)
            << "bridge " << b << ": source " << int(t.bridges[b].sourceBus) << " destination "
            << int(t.bridges[b].destinationBus) << " map[0] " << t.bridges[b].lineMap[0];
    }
    std::vector<std::string> expectedLog;
    // The parser prefixes each message with "parseSystemFile", so the tables hold only the rest.
    for (const std::string& m : c.log) expectedLog.push_back("parseSystemFile" + m);
    EXPECT_EQ(log, expectedLog);
}

// In the "two lines for one source line" case PXI_TRIG2 collects 1, then 3 and 4, so its mask is
// 0x02 | 0x08 | 0x10 = 0x1A, while 8 and -2 are logged as invalid and q as unreadable. Messages
// from finish always come after all parseLine messages, because finish resolves each bridge's spec
// number only once the whole text is read; that is why a spec described after its bridge still
// maps.
const RuleCase kRuleCases[] = {
    {"bus list with invalid numbers",
     "TriggerBusList = 0,7,8,-1\n",
     {0, 7},
     {},
     {"(): marking bus 0 as valid", "(): marking bus 7 as valid",
      "(): TriggerBusList has an invalid bus number, ignoring",
      "(): TriggerBusList has an invalid bus number, ignoring"}},
    {"bus lists accumulate across chassis, bad tokens skipped",
     "[Chassis1]\nTriggerBusList = \"1, ,2\"\n[Chassis2]\nTriggerBusList = 2,x,4\n",
     {1, 2, 4},
     {},
     {"(): marking bus 1 as valid", "(): marking bus 2 as valid", "(): marking bus 2 as valid",
      "(): marking bus 4 as valid", "(): TriggerBusList has an unreadable value, ignoring"}},
    {"PXI_TRIG before any spec header is ignored",
     "PXI_TRIG0 = 0\n[Chassis1TriggerBridge1]\nLineMappingSpec = 1\n[Chassis1LineMappingSpec1]\nPXI_TRIG1 = 2\n",
     {},
     {{1, 0, 0, {0, 0x04}}},
     {"(): parsing trigger bridge spec 1", "(): line mapping spec for trigger bridge 1 is 1",
      "(): parsing line mapping spec 1", "(): setting line map for trigger bridge 1",
      "(): source line: 1, dest lines: 2"}},
    {"two lines for one source line accumulate; invalid destination lines skipped",
     "[Chassis1LineMappingSpec3]\nPXI_TRIG2 = 1\nPXI_TRIG2 = \"3,4\"\nPXI_TRIG2 = 8,-2\nPXI_TRIG2 = q\n"
     "[Chassis1TriggerBridge0]\nSourceTriggerBus = 2\nDestinationTriggerBus = 3\nLineMappingSpec = 3\n",
     {},
     {{0, 2, 3, {0, 0, 0x1A}}},
     {"(): parsing line mapping spec 3", "(): PXI_TRIGx has an invalid line number, ignoring",
      "(): PXI_TRIGx has an invalid line number, ignoring", "(): PXI_TRIGx has an unreadable value, ignoring",
      "(): parsing trigger bridge spec 0", "(): source bus for trigger bridge 0 is 2",
      "(): destination bus for trigger bridge 0 is 3", "(): line mapping spec for trigger bridge 0 is 3",
      "(): setting line map for trigger bridge 0", "(): source line: 2, dest lines: 1,3,4"}},
    {"a bridge described twice: the second description wins",
     "[Chassis1TriggerBridge3]\nSourceTriggerBus = 1\nDestinationTriggerBus = 2\nLineMappingSpec = 1\n"
     "[Chassis2TriggerBridge3]\nSourceTriggerBus = 3\nDestinationTriggerBus = 2\nLineMappingSpec = 0\n"
     "[Chassis1LineMappingSpec1]\nPXI_TRIG0 = 0\n",
     {},
     {{3, 3, 2, {}}},
     {"(): parsing trigger bridge spec 3", "(): source bus for trigger bridge 3 is 1",
      "(): destination bus for trigger bridge 3 is 2", "(): line mapping spec for trigger bridge 3 is 1",
      "(): parsing trigger bridge spec 3", "(): source bus for trigger bridge 3 is 3",
      "(): destination bus for trigger bridge 3 is 2", "(): line mapping spec for trigger bridge 3 is 0",
      "(): parsing line mapping spec 1"}},
    {"a spec named but never described still logs the setting line",
     "[Chassis1TriggerBridge2]\nLineMappingSpec = 5\n",
     {},
     {},
     {"(): parsing trigger bridge spec 2", "(): line mapping spec for trigger bridge 2 is 5",
      "(): setting line map for trigger bridge 2"}},
    {"spec 0 means no line mapping, even when spec 0 is described",
     "[Chassis1LineMappingSpec0]\nPXI_TRIG0 = 1\n[Chassis1TriggerBridge1]\nSourceTriggerBus = 1\n"
     "LineMappingSpec = 0\n[Chassis1TriggerBridge2]\nSourceTriggerBus = 2\n",
     {},
     {{1, 1, 0, {}}, {2, 2, 0, {}}},
     {"(): parsing line mapping spec 0", "(): parsing trigger bridge spec 1",
      "(): source bus for trigger bridge 1 is 1", "(): line mapping spec for trigger bridge 1 is 0",
      "(): parsing trigger bridge spec 2", "(): source bus for trigger bridge 2 is 2"}},
    {"key lines without '=' give -1: a byte 0xFF bus, a spec number that maps nothing",
     "[Chassis1TriggerBridge4]\nSourceTriggerBus\nDestinationTriggerBus = 1\nLineMappingSpec\n",
     {},
     {{4, -1, 1, {}}},
     {"(): parsing trigger bridge spec 4", "(): source bus for trigger bridge 4 is -1",
      "(): destination bus for trigger bridge 4 is 1", "(): line mapping spec for trigger bridge 4 is -1",
      "(): line mapping spec -1 of trigger bridge 4 is outside 0 to 15, no line map"}},
    {"bus values keep their low 8 bits",
     "[Chassis1TriggerBridge5]\nSourceTriggerBus = 258\nDestinationTriggerBus = -2\n",
     {},
     {{5, 2, -2, {}}},
     {"(): parsing trigger bridge spec 5", "(): source bus for trigger bridge 5 is 258",
      "(): destination bus for trigger bridge 5 is -2"}},
    {"the counters are never reset by a header of the other kind",
     "[Chassis1LineMappingSpec1]\nPXI_TRIG0 = 0\n[Chassis1TriggerBridge1]\nSourceTriggerBus = 1\n"
     "PXI_TRIG1 = 1\n[Chassis1LineMappingSpec2]\nDestinationTriggerBus = 2\nLineMappingSpec = 1\n",
     {},
     {{1, 1, 2, {0x01, 0x02}}},
     {"(): parsing line mapping spec 1", "(): parsing trigger bridge spec 1",
      "(): source bus for trigger bridge 1 is 1", "(): parsing line mapping spec 2",
      "(): destination bus for trigger bridge 1 is 2", "(): line mapping spec for trigger bridge 1 is 1",
      "(): setting line map for trigger bridge 1", "(): source line: 0, dest lines: 0",
      "(): source line: 1, dest lines: 1"}},
    {"bridge keys before any bridge header are ignored silently",
     "SourceTriggerBus = 1\nDestinationTriggerBus = 2\nLineMappingSpec = 1\n[Chassis1]\n",
     {},
     {},
     {}},
    {"header numbers outside the tables end the section and touch nothing",
     "[Chassis1TriggerBridge1]\nSourceTriggerBus = 1\n"
     "[Chassis1TriggerBridge8]\nSourceTriggerBus = 4\nLineMappingSpec = 1\n"
     "[Chassis1TriggerBridge-1]\nSourceTriggerBus = 5\n"
     "[Chassis1LineMappingSpec1]\nPXI_TRIG0 = 0\nPXI_TRIG8 = 1\nPXI_TRIG-1 = 1\n"
     "[Chassis1LineMappingSpec16]\nPXI_TRIG0 = 7\n"
     "[Chassis1LineMappingSpec-3]\nPXI_TRIG0 = 6\n",
     {},
     {{1, 1, 0, {}}},
     {"(): parsing trigger bridge spec 1", "(): source bus for trigger bridge 1 is 1",
      "(): parsing trigger bridge spec 8", "(): trigger bridge 8 is outside 0 to 7, ignoring its section",
      "(): parsing trigger bridge spec -1", "(): trigger bridge -1 is outside 0 to 7, ignoring its section",
      "(): parsing line mapping spec 1",
      "(): PXI_TRIG source line 8 is outside 0 to 7, ignoring line",
      "(): PXI_TRIG source line -1 is outside 0 to 7, ignoring line",
      "(): parsing line mapping spec 16",
      "(): line mapping spec 16 is outside 0 to 15, ignoring its section",
      "(): parsing line mapping spec -3",
      "(): line mapping spec -3 is outside 0 to 15, ignoring its section"}},
    {"a bridge's spec number outside the table maps nothing",
     "[Chassis1TriggerBridge6]\nLineMappingSpec = 16\n[Chassis1TriggerBridge7]\nLineMappingSpec = -2\n",
     {},
     {},
     {"(): parsing trigger bridge spec 6", "(): line mapping spec for trigger bridge 6 is 16",
      "(): parsing trigger bridge spec 7", "(): line mapping spec for trigger bridge 7 is -2",
      "(): line mapping spec 16 of trigger bridge 6 is outside 0 to 15, no line map",
      "(): line mapping spec -2 of trigger bridge 7 is outside 0 to 15, no line map"}},
    {"numbers that cannot be read skip their line",
     "[Chassis1TriggerBridge1]\nSourceTriggerBus = 1\n"
     "[Chassis1TriggerBridgeX]\nSourceTriggerBus = 2\n"
     "[Chassis1TriggerBridge2]\nSourceTriggerBus = abc\nDestinationTriggerBus = 99999999999\n"
     "LineMappingSpec = \nDestinationTriggerBus = 3\n"
     "[Chassis1LineMappingSpec]\nPXI_TRIG0 = 0\n"
     "[Chassis1LineMappingSpec4294967297]\nPXI_TRIG0 = 0\n"
     "[Chassis1LineMappingSpec1]\nPXI_TRIGx = 0\nPXI_TRIG = 0\nPXI_TRIG1 = 1\n",
     {},
     {{1, 1, 0, {}}, {2, 0, 3, {}}},
     {"(): parsing trigger bridge spec 1", "(): source bus for trigger bridge 1 is 1",
      "(): unreadable trigger bridge number, ignoring its section",
      "(): parsing trigger bridge spec 2", "(): unreadable value for trigger bridge 2, ignoring line",
      "(): unreadable value for trigger bridge 2, ignoring line",
      "(): unreadable value for trigger bridge 2, ignoring line",
      "(): destination bus for trigger bridge 2 is 3",
      "(): unreadable line mapping spec number, ignoring its section",
      "(): unreadable line mapping spec number, ignoring its section",
      "(): parsing line mapping spec 1", "(): unreadable PXI_TRIG source line, ignoring line",
      "(): unreadable PXI_TRIG source line, ignoring line"}},
};

// The counters case shows sections tracked per line kind: PXI_TRIG1 after a bridge header still
// lands in spec 1 (map[1] = 0x02), and DestinationTriggerBus after a spec header still lands in
// bridge 1. Bus values keep their low byte: 258 becomes 2, and -2 becomes 0xFE, which reads back
// as -2.
TEST(SystemDescriptionRules, Table) {
    for (const RuleCase& c : kRuleCases) checkCase(c);
}

// Three buses, two bridges 1<->2 sharing line mapping spec 1 described after them;
// quoted and unquoted values, CRLF line ends.
constexpr const char* kWorkedExample =
    "[Chassis1]\r\n"
    "TriggerBusList = 1,2,3\r\n"
    "[Chassis1TriggerBridge1]\r\n"
    "SourceTriggerBus = 1\r\n"
    "DestinationTriggerBus = 2\r\n"
    "LineMappingSpec = 1\r\n"
    "[Chassis1TriggerBridge2]\r\n"
    "SourceTriggerBus = \"2\"\r\n"
    "DestinationTriggerBus = \"1\"\r\n"
    "LineMappingSpec = \"1\"\r\n"
    "[Chassis1LineMappingSpec1]\r\n"
    "PXI_TRIG0 = 0\r\n"
    "PXI_TRIG1 = \"1,2\"\r\n";

const std::vector<std::string> kWorkedExampleLog = {
    "parseSystemFile(): parsing system file",
    "parseSystemFile(): marking bus 1 as valid",
    "parseSystemFile(): marking bus 2 as valid",
    "parseSystemFile(): marking bus 3 as valid",
    "parseSystemFile(): parsing trigger bridge spec 1",
    "parseSystemFile(): source bus for trigger bridge 1 is 1",
    "parseSystemFile(): destination bus for trigger bridge 1 is 2",
    "parseSystemFile(): line mapping spec for trigger bridge 1 is 1",
    "parseSystemFile(): parsing trigger bridge spec 2",
    "parseSystemFile(): source bus for trigger bridge 2 is 2",
    "parseSystemFile(): destination bus for trigger bridge 2 is 1",
    "parseSystemFile(): line mapping spec for trigger bridge 2 is 1",
    "parseSystemFile(): parsing line mapping spec 1",
    "parseSystemFile(): setting line map for trigger bridge 1",
    "parseSystemFile(): source line: 0, dest lines: 0",
    "parseSystemFile(): source line: 1, dest lines: 1,2",
    "parseSystemFile(): setting line map for trigger bridge 2",
    "parseSystemFile(): source line: 0, dest lines: 0",
    "parseSystemFile(): source line: 1, dest lines: 1,2",
    "parseSystemFile(): finished parsing system file",
};

// ---- the file ---------------------------------------------------------------------

// The build copies the sample files of sim/ into samples/ beside the test programs.
std::string samplePath(const std::string& name) {
    // Takes the parent directory of the path programPath returns and appends samples and the file
    // name.
    return (std::filesystem::path(talvern::test::programPath("x")).parent_path() / "samples" / name).string();
}

// Tests parseSystemFile against a file at its fixed path, comparing the record returned by state()
// byte by byte.
class SystemFileTest : public TrmTest {
protected:
    // The same fixed path parseSystemFile opens, so writing here feeds the function under test.
    std::string systemFilePath() const { return platform::fixedPath(platform::FixedPath::SystemDescription); }
    void writeSystemFile(const std::string& text) {
        ASSERT_TRUE(talvern::test::writeFile(systemFilePath(), text));
    }
    static std::string stateBytes() {
        // Copies kStateSize bytes of the record, so comparisons cover every byte, including ones
        // no field check names.
        return std::string(reinterpret_cast<const char*>(&state()), kStateSize);
    }
    // A record image that is zero except for the magic.
    static std::string freshImage() {
        // Matches what parseSystemFile leaves when it cannot open the file: it clears the record
        // and then sets only the magic.
        std::string image(kStateSize, '\0');
        const char magic[4] = {0x78, 0x56, 0x34, 0x12};
        // The test expects the magic in the first four bytes, in the byte order written here.
        image.replace(0, 4, magic, 4);
        return image;
    }
    static void put32(std::string& image, std::size_t offset, std::uint32_t v) {
        // Writes v low byte first, so 0x06 becomes 06 00 00 00.
        for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    // Fills the record with a pattern, as a stale state would.
    static void dirtyState() { std::memset(&state(), 0xA5, kStateSize); }
};

// Checks both the exact record image and the exact log for the worked example.
TEST_F(SystemFileTest, WorkedExampleGoldenImageAndLog) {
    writeSystemFile(kWorkedExample);
    // Filling the record with 0xA5 first shows that parseSystemFile clears every byte itself; a
    // leftover would break the zero bytes of the expected image.
    dirtyState();
    parseSystemFile();

    // Offsets of the cache file format written out, not taken from the structs.
    std::string expected = freshImage();
    // Each bus record is 100 bytes with its valid byte at 0x12104 + 100 * bus, so buses 1 to 3 sit
    // at 0x12168, 0x121CC and 0x12230.
    for (int bus : {1, 2, 3}) expected[0x12104 + 100 * bus] = 1;
    for (int bridge : {1, 2}) {
        // Bridge records are 36 bytes: source bus byte, destination bus byte, two zero bytes, then
        // the 32-bit line masks from offset 4; bridge 1 starts at 0x12448 and bridge 2 at 0x1246C.
        const std::size_t at = 0x12424 + 36 * bridge;
        expected[at] = static_cast<char>(bridge == 1 ? 1 : 2);
        expected[at + 1] = static_cast<char>(bridge == 1 ? 2 : 1);
        put32(expected, at + 4, 0x01);
        put32(expected, at + 8, 0x06);
    }
    // The plain compare gives the verdict; the loop after it only reports the first differing
    // offset to make a failure readable.
    EXPECT_TRUE(stateBytes() == expected);
    for (std::size_t i = 0; i < kStateSize; ++i) {
        if (stateBytes()[i] != expected[i]) {
            ADD_FAILURE() << "first difference at offset 0x" << std::hex << i;
            break;
        }
    }
    // Compared in order, so every message, and its position, must match.
    EXPECT_EQ(newLogMessages(), kWorkedExampleLog);
}

TEST_F(SystemFileTest, LfFileReadsLikeCrLf) {
    std::string lf = kWorkedExample;
    // Removes every '\r', leaving LF-only line ends; the unchanged expected log shows splitLines
    // makes both forms parse the same.
    for (std::size_t at; (at = lf.find('\r')) != std::string::npos;) lf.erase(at, 1);
    writeSystemFile(lf);
    parseSystemFile();
    EXPECT_EQ(newLogMessages(), kWorkedExampleLog);
}

TEST_F(SystemFileTest, MissingFileLeavesOnlyTheMagic) {
    // No system file may exist, so open fails on a missing path rather than on some other file.
    ASSERT_FALSE(platform::isFile(systemFilePath()));
    dirtyState();
    parseSystemFile();
    // The record is cleared and given its magic before the open is tried, so a failed open still
    // leaves a fresh image over the 0xA5 pattern.
    EXPECT_TRUE(stateBytes() == freshImage());
    // This failure message has no "()" after the name, unlike the others, and the test pins that
    // exact text.
    EXPECT_EQ(newLogMessages(), (std::vector<std::string>{"parseSystemFile(): parsing system file",
                                                          "parseSystemFile: failed to open system file"}));
}

TEST_F(SystemFileTest, ADirectoryInPlaceOfTheFileCannotBeOpened) {
    // A directory at the file path makes open fail, with the same outcome as a missing file.
    ASSERT_TRUE(platform::makeDirectories(systemFilePath()));
    dirtyState();
    parseSystemFile();
    EXPECT_TRUE(stateBytes() == freshImage());
    EXPECT_EQ(newLogMessages(), (std::vector<std::string>{"parseSystemFile(): parsing system file",
                                                          "parseSystemFile: failed to open system file"}));
}

TEST_F(SystemFileTest, SampleSystemFile) {
    std::string sample;
    // Read from the samples directory next to the test program, then written to the fixed path.
    ASSERT_TRUE(talvern::test::readFile(samplePath("pxisys.ini"), &sample));
    // Requiring CRLF makes this test also cover the '\r' stripping in splitLines.
    ASSERT_NE(sample.find("\r\n"), std::string::npos) << "the sample keeps CRLF line ends";
    writeSystemFile(sample);
    parseSystemFile();
    const TriggerManagerState& s = state();
    for (int b = 0; b < kBusCount; ++b) EXPECT_EQ(s.buses[b].valid, (b >= 1 && b <= 3) ? 1 : 0) << b;
    // Expected source and destination bus per bridge record 0 to 7: bridges 1 to 4 join buses 1-2
    // and 2-3 both ways; the rest stay zero.
    const std::int8_t pairs[][2] = {{0, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 2}, {0, 0}, {0, 0}, {0, 0}};
    for (int b = 0; b < kBridgeRecordCount; ++b) {
        EXPECT_EQ(s.bridges[b].sourceBus, pairs[b][0]) << b;
        EXPECT_EQ(s.bridges[b].destinationBus, pairs[b][1]) << b;
    }
    for (int bridge = 1; bridge <= 3; ++bridge) {
        for (int l = 0; l < kLinesPerBus; ++l) EXPECT_EQ(s.bridges[bridge].lineMap[l], 1u << l);
    }
    EXPECT_EQ(s.bridges[4].lineMap[0], 0x03u);
    EXPECT_EQ(s.bridges[4].lineMap[7], 0xC0u);
    // The parseLine messages for rejected headers, lines and values all contain "ignoring" or
    // "unreadable", so neither word may appear for the sample.
    for (const std::string& line : newLogMessages()) {
        EXPECT_EQ(line.find("ignoring"), std::string::npos) << line;
        EXPECT_EQ(line.find("unreadable"), std::string::npos) << line;
    }
}

// Goes through open and readCache instead of calling parseSystemFile, then checks values the
// worked example gives for bus 2 and bridge 2.
TEST_F(SystemFileTest, RebuildFillsTheStateFromTheFile) {
    writeSystemFile(kWorkedExample);
    open("bench");  // the first call rebuilds and writes the cache
    readCache();
    EXPECT_EQ(state().buses[2].valid, 1);
    EXPECT_EQ(state().bridges[2].sourceBus, 2);
    EXPECT_EQ(state().bridges[2].lineMap[1], 0x06u);
}

}  // namespace
}  // namespace talvern::trm::test
