// Connections made by processes racing for the same intermediate line.
#include "sim_chassis_fixture.h"

namespace talvern::trm::test {
namespace {

using talvern::test::ChildProcess;
using talvern::test::programPath;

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
        EXPECT_EQ(state().bridgeEnable[1], aWon ? 0x01 : 0x02);
        const sim::DeviceState d = device();
        EXPECT_EQ(d.registers[0x35], 0x01);
        EXPECT_EQ(d.registers[0x37], aWon ? 0x01 : 0x02);

        ASSERT_EQ(TALVERN_ChassisTrig_Disconnect(aWon ? a : b, 3, aWon ? 0 : 1), TRM_SUCCESS);
        readCache();
        EXPECT_EQ(state().buses[2].lines[0].reserved, 0);
        EXPECT_EQ(device().registers[0x35], 0x00);
        EXPECT_EQ(device().registers[0x37], 0x00);
    }
}

}  // namespace
}  // namespace talvern::trm::test
