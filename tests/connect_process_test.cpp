// Connections made by processes racing for the same intermediate line.
#include <algorithm>

#include "sim_chassis_fixture.h"

namespace talvern::trm::test {
namespace {

using talvern::test::ChildProcess;
using talvern::test::programPath;
using talvern::test::runProgram;

// Counts occurrences of what in text, resuming one character past each hit, so overlapping hits
// are counted too.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ConnectProcessTest : public SimChassisTest {};

TEST_F(ConnectProcessTest, TwoProcessesRaceForTheOnlyIntermediateLine) {
    // From 1:0 only 2:0 can be reached, and 2:0 leads to 3:0 and 3:1.
    const std::uint32_t a = static_cast<std::uint32_t>(open("a"));
    const std::uint32_t b = static_cast<std::uint32_t>(open("b"));
    describeBuses({1, 2, 3});
    describeBridge(1, 2, 0);
    describeBridge(2, 3, 0);
    editState([&](TriggerManagerState& s) {
        s.bridges[0].lineMap[0] = 0x01;
        s.bridges[1].lineMap[0] = 0x03;
        for (auto [session, line] : {std::pair{a, 0}, std::pair{b, 1}}) {
            s.buses[3].lines[line].reserved = 1;
            s.buses[3].lines[line].owner = s.sessions[session].client;
        }
    });
    // Each round uses its own go file, so workers never see an earlier round's file. Both workers
    // start and poll before the file is written, so their connects run close together.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string go = root_->under("go-" + std::to_string(round));
        ChildProcess first = ChildProcess::start(
            programPath("connect_worker"), {go, std::to_string(a), "1", "0", "3", "0"});
        ChildProcess second = ChildProcess::start(
            programPath("connect_worker"), {go, std::to_string(b), "1", "0", "3", "1"});
        ASSERT_TRUE(talvern::test::writeFile(go, "go"));
        const int exitA = first.wait();
        const int exitB = second.wait();
        // Exactly one worker wins; the other exits with the negated conflicting-route status.
        EXPECT_TRUE((exitA == 0 && exitB == -TRM_ERROR_CONFLICTING_ROUTE) ||
                    (exitB == 0 && exitA == -TRM_ERROR_CONFLICTING_ROUTE))
            << exitA << " " << exitB;

        // The winner's chain is whole, the loser left nothing.
        readCache();
        const bool aWon = exitA == 0;
        const TriggerLineEntry& middle = state().buses[2].lines[0];
        EXPECT_EQ(middle.reserved, 1);
        EXPECT_EQ(middle.owner, state().sessions[aWon ? a : b].client);
        EXPECT_EQ(state().buses[3].lines[aWon ? 0 : 1].routed, 1);
        EXPECT_EQ(state().buses[3].lines[aWon ? 1 : 0].routed, 0);
        // The bridge enable mask has a bit per destination line: 0x01 when a won (3:0) and 0x02
        // when b won (3:1). Register 0x37 must equal it, and register 0x35 must hold 0x01.
        EXPECT_EQ(state().bridgeEnable[1], aWon ? 0x01 : 0x02);
        const sim::DeviceState d = device();
        EXPECT_EQ(d.registers[0x35], 0x01);
        EXPECT_EQ(d.registers[0x37], aWon ? 0x01 : 0x02);

        // The winner's disconnect must free 2:0 and zero both registers, so the next round starts
        // from the same state.
        ASSERT_EQ(TALVERN_ChassisTrig_Disconnect(aWon ? a : b, 3, aWon ? 0 : 1), TRM_SUCCESS);
        readCache();
        EXPECT_EQ(state().buses[2].lines[0].reserved, 0);
        EXPECT_EQ(device().registers[0x35], 0x00);
        EXPECT_EQ(device().registers[0x37], 0x00);
    }
}

// pxictl end to end: reserving 3:0, then connecting 1:0 to 3:0 through the intermediate 2:0.
TEST_F(ConnectProcessTest, PxictlConnectsShowsTheIntermediateLineAndDisconnects) {
    const std::string s = std::to_string(open("scope"));
    describeBuses({1, 2, 3});
    describeBridge(1, 2);
    describeBridge(2, 3);
    const std::string pxictl = programPath("pxictl");
    ASSERT_EQ(runProgram(pxictl, {"reserve", s, "3", "0"}), 0);
    std::string out;
    ASSERT_EQ(runProgram(pxictl, {"connect", s, "1:0", "3:0"}, &out), 0);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());  // console line ends under Wine
    EXPECT_EQ(out, "1:0 -> 2:0 -> 3:0 through bridges 1, 2\n");
    ASSERT_EQ(runProgram(pxictl, {"show"}, &out), 0);
    EXPECT_EQ(count(out, "scope <- 1:0 =>"), 1) << out;
    EXPECT_EQ(count(out, "scope <- 2:0 =>"), 0) << out;  // the end of the chain
    ASSERT_EQ(runProgram(pxictl, {"show", "--json"}, &out), 0);
    // Exactly one line is marked intermediate: 2:0, owned by scope and routed from 1:0.
    EXPECT_EQ(count(out, "\"intermediate\": true"), 1) << out;
    EXPECT_EQ(count(out, "{\"line\": 0, \"reserved\": true, \"owner\": \"scope\", \"ownerClient\": 0, "
                         "\"routed\": true, \"routeSource\": {\"bus\": 1, \"line\": 0}, "
                         "\"intermediate\": true}"),
              1)
        << out;

    // A second connect is refused with exit 1 while the route exists. An argument that is not
    // BUS:LINE is a usage error with exit 2.
    EXPECT_EQ(runProgram(pxictl, {"connect", s, "1:0", "3:0"}), 1);  // refused: routed already
    EXPECT_EQ(runProgram(pxictl, {"connect", s, "1:0", "3"}), 2);    // not BUS:LINE
    ASSERT_EQ(runProgram(pxictl, {"disconnect", s, "3:0"}), 0);
    ASSERT_EQ(runProgram(pxictl, {"show"}, &out), 0);
    // After the disconnect, " =>" remains only in the legend, and 2:0 is no longer reserved.
    EXPECT_EQ(count(out, "=> intermediate"), 1);  // the legend only
    EXPECT_EQ(count(out, " =>"), 1) << out;
    readCache();
    EXPECT_EQ(state().buses[2].lines[0].reserved, 0);
}

}  // namespace
}  // namespace talvern::trm::test
