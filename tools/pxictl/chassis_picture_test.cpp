// The chassis picture's drawings and change marking over hand-made pictures.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "chassis_picture.h"

namespace pxictl {
namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one byte past each match's start, so overlapping occurrences are counted
    // too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// busIndex is a position in p.buses, not a bus number: in sample(), index 1 is bus 2. The label
// comes from p.clients[client], so that client must exist.
void reserve(ChassisPicture& p, int busIndex, int line, int client) {
    PictureLine& l = p.buses[busIndex].lines[line];
    l.ownerClient = client;
    l.owner = p.clients[client].label;
}

// Unlike busIndex, sourceBus is a bus number, because the drawings look it up with columnOf.
void route(ChassisPicture& p, int busIndex, int line, int sourceBus, int sourceLine, int bridge) {
    PictureLine& l = p.buses[busIndex].lines[line];
    l.routed = true;
    l.sourceBus = sourceBus;
    l.sourceLine = sourceLine;
    l.bridge = bridge;
}

// Buses 1, 2, 3 with bridges 1 to 4. "scope" connects 1:0 to 3:0 through 2:0;
// the client with markup in its label routes 3:4 down to 2:4.
ChassisPicture sample() {
    ChassisPicture p;
    p.state = ChassisPicture::State::Valid;
    p.stateFile = "/run/talvern/talvern_trm_cache.bin";
    p.machine = "bench<1>";
    p.time = "2026-12-13 04:12:33";
    p.clients = {{0, "scope"}, {1, "dmm <fast> & \"loud\" driver"}};
    p.sessions = {{0, 0, "scope"}, {3, 1, "dmm <fast> & \"loud\" driver"}};
    for (int b : {1, 2, 3}) {
        PictureBus bus;
        bus.number = b;
        p.buses.push_back(bus);
    }
    for (int k = 1; k <= 4; ++k) p.bridges.push_back({k, 0, 0});
    reserve(p, 1, 0, 0);
    reserve(p, 2, 0, 0);
    route(p, 1, 0, 1, 0, 1);
    route(p, 2, 0, 2, 0, 2);
    // Index 1 is bus 2, the middle of scope's 1:0 → 2:0 → 3:0 chain, so it is the one intermediate
    // line.
    p.buses[1].lines[0].intermediate = true;
    reserve(p, 1, 4, 1);
    route(p, 1, 4, 3, 4, 2);
    p.bridges[0].enable = 0x01;
    p.bridges[1].enable = 0x11;
    p.bridges[1].direction = 0x10;
    // The reported count of 2 differs from the four listed bridges on purpose: the drawings list
    // bridges from p.bridges.
    p.reportedBridges = 2;
    return p;
}

std::string withoutEscapes(const std::string& text) {
    return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

// Each case edits a fresh sample. sameState must agree exactly when the expected description is
// empty, and lines are named bus:line by bus number. For example, reserve(p, 2, 5, 1) edits index
// 2, which is bus 3, giving "3:5".
TEST(ChassisPicture, ChangesNameWhatDiffersAndIgnoreTheClock) {
    struct Case {
        const char* what;
        std::function<void(ChassisPicture&)> edit;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing but the clock and host", [](ChassisPicture& p) { p.time = "later"; p.machine = "other"; }, ""},
        {"a line reserved", [](ChassisPicture& p) { reserve(p, 2, 5, 1); }, "3:5"},
        {"a route added and its bridge switched on",
         [](ChassisPicture& p) {
             // Index 0 is bus 1, so this route is named "1:7". Enable bit 0x80 on bridges[0] marks
             // bridge 1 as changed too.
             route(p, 0, 7, 2, 7, 1);
             p.bridges[0].enable |= 0x80;
         },
         "1:7, bridge 1"},
        {"an owner's label only", [](ChassisPicture& p) { p.buses[0].lines[0].owner = "x"; }, "1:0"},
        {"intermediate mark gone", [](ChassisPicture& p) { p.buses[1].lines[0].intermediate = false; }, "2:0"},
        {"a session closed", [](ChassisPicture& p) { p.sessions.pop_back(); }, "sessions"},
        {"a client registered", [](ChassisPicture& p) { p.clients.push_back({2, "new"}); }, "clients"},
        {"a bus no longer described",
         [](ChassisPicture& p) { p.buses.pop_back(); },
         "3:0, 3:1, 3:2, 3:3, 3:4, 3:5, 3:6, 3:7"},
        {"the file refused", [](ChassisPicture& p) { p.state = ChassisPicture::State::Refused; }, "state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChassisPicture before = sample();
        ChassisPicture after = sample();
        c.edit(after);
        // Both checks run per case, so a change that describe() names but sameState misses fails
        // here.
        EXPECT_EQ(sameState(before, after), std::string(c.expected).empty());
        EXPECT_EQ(changesBetween(before, after).describe(), c.expected);
    }
}

TEST(ChassisPicture, TextShowsOwnersRoutesAndBridgesAndMarksWithoutShiftingColumns) {
    const ChassisPicture p = sample();
    const std::string plain = pictureText(p, {}, false);
    EXPECT_EQ(count(plain, "scope <- 1:0 =>"), 1) << plain;
    EXPECT_EQ(count(plain, "scope <- 2:0"), 1) << plain;
    EXPECT_EQ(count(plain, "bus 1 line 0  ->  bus 2 line 0  through bridge 1  held by scope"), 1) << plain;
    EXPECT_EQ(count(plain, "bus 3 line 4  ->  bus 2 line 4  through bridge 2"), 1) << plain;
    EXPECT_EQ(count(plain, "bridge 2  bus 2 - bus 3  direction 0x10  enable 0x11"), 1) << plain;
    // Without the final flag, the text holds no escape character at all.
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);

    PictureChanges marks;
    marks.lines = {{2, 4}, {3, 0}};
    marks.bridges = {2};
    const std::string marked = pictureText(p, marks, true);
    // Removing the SGR escapes must give back the plain text exactly, which shows the marks add no
    // characters that would shift columns.
    EXPECT_EQ(withoutEscapes(marked), plain);
    // The two lines' cells, their two routes and bridge 2's row.
    EXPECT_EQ(count(marked, "\x1b[7m"), 5) << marked;
    EXPECT_EQ(pictureText(p, marks, false), plain);
}

TEST(ChassisPicture, SvgHasEveryOwnerOneArrowPerRouteAndTheBridgesBetweenColumns) {
    ChassisPicture p = sample();
    const std::string svg = pictureSvg(p);
    // The sample has three routed lines: 2:0, 3:0 and 2:4.
    EXPECT_EQ(count(svg, "class=\"route\""), 3) << svg;
    EXPECT_EQ(count(svg, ">bridge 1</text>"), 1);
    EXPECT_EQ(count(svg, ">bridge 2</text>"), 1);
    // Bridge 3 would sit between buses 3 and 4, and the sample describes no bus 4.
    EXPECT_EQ(count(svg, ">bridge 3</text>"), 0);  // bus 4 is not described
    EXPECT_EQ(count(svg, "class=\"owner\">scope</text>"), 2);
    EXPECT_EQ(count(svg, "class=\"intermediate\""), 1);
    // Labels and the machine name escaped, never raw markup.
    EXPECT_EQ(count(svg, "dmm <fast>"), 0);
    // The label is cut before escaping. Its first 20 bytes end in a space, so cellLabel keeps 19
    // bytes, up to the closing quote of "loud", then adds "...".
    EXPECT_EQ(count(svg, "class=\"owner\">dmm &lt;fast&gt; &amp; &quot;loud&quot;...</text>"), 1) << svg;
    EXPECT_EQ(count(svg, "dmm &lt;fast&gt; &amp; &quot;loud&quot;... (client 1)"), 1);
    // The tooltip carries the whole label, escaped but not cut.
    EXPECT_EQ(count(svg, "reserved by dmm &lt;fast&gt; &amp; &quot;loud&quot; driver,"), 1);  // whole in the tooltip
    EXPECT_EQ(count(svg, ">bench&lt;1&gt;</text>"), 1);
    EXPECT_EQ(count(svg, ">2026-12-13 04:12:33</text>"), 1);

    // Without bus 2 in the description, buses 1 and 3 are not neighbours: no
    // bridge between them, and the routes into bus 2 have nothing to draw.
    p.buses.erase(p.buses.begin() + 1);
    const std::string gap = pictureSvg(p);
    EXPECT_EQ(count(gap, "class=\"bridge\""), 0);
    EXPECT_EQ(count(gap, "class=\"route\""), 0);
}

TEST(ChassisPicture, SvgOfAStateThatIsNotThereSaysSo) {
    ChassisPicture p = sample();
    p.state = ChassisPicture::State::Refused;
    p.refusal = "is a symbolic link";
    const std::string svg = pictureSvg(p);
    EXPECT_EQ(count(svg, "refused: it is a symbolic link."), 1);
    // A refused state returns before any line group is written.
    EXPECT_EQ(count(svg, "class=\"line"), 0);
}

TEST(ChassisPicture, XmlEscapingKeepsValidUtf8AndReplacesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"tab\there\x01\x7f", "tab?here??"},
        {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x94\x8c", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x94\x8c"},
        {"\x80lone", "?lone"},                  // continuation byte without a lead
        {"cut\xe2\x86", "cut??"},               // sequence cut short at the end
        {"\xc0\xaf", "??"},                     // overlong '/'
        {"\xed\xa0\x80", "???"},                // a surrogate
        {"\xf5\x80\x80\x80", "????"},           // beyond U+10FFFF
        {"\xef\xbf\xbe", "???"},                // U+FFFE is not an XML character
    };
    // Each row checks the whole output of one input.
    for (const auto& [in, out] : cases) EXPECT_EQ(xmlEscaped(in), out) << in;
}

TEST(ChassisPicture, SvgCutsLongLabelsOnCharacterBoundaries) {
    ChassisPicture p = sample();
    // 18 ASCII characters, then a two-byte character across the cut.
    p.clients[0].label = std::string(18, 'x') + "\xc3\xa9" + "tail";
    reserve(p, 0, 3, 0);
    const std::string svg = pictureSvg(p);
    // The two-byte character straddles the 19-byte cut, so it is dropped whole and only the 18 x's
    // remain before "...".
    EXPECT_EQ(count(svg, "class=\"owner\">" + std::string(18, 'x') + "...</text>"), 1) << svg;
}

}  // namespace
}  // namespace pxictl
