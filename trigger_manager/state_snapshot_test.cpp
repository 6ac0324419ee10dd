// TALVERN_ChassisTrig_GetState: one consistent picture of the shared state,
// taken without changing anything.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "files.h"
#include "sim_chassis_fixture.h"

namespace talvern::trm::test {
namespace {

using talvern::test::readFileOrEmpty;
using talvern::test::writeFile;

// The snapshot on the heap (it is some 70 KB), size set as a caller does.
std::unique_ptr<TALVERN_TriggerState> snapshot(std::int32_t* status = nullptr) {
    auto s = std::make_unique<TALVERN_TriggerState>();
    // Poisoning with 0x5A makes any field that getState leaves unwritten show up. getState zeroes
    // the whole struct before filling it.
    std::memset(s.get(), 0x5A, sizeof(*s));
    // getState refuses any size below sizeof(TALVERN_TriggerState).
    s->size = sizeof(*s);
    const std::int32_t result = TALVERN_ChassisTrig_GetState(s.get());
    if (status != nullptr) *status = result;
    EXPECT_EQ(result, TRM_SUCCESS);
    return s;
}

TEST_F(TrmTest, GetStateRefusesANullPointerOrASizeTooSmall) {
    EXPECT_EQ(TALVERN_ChassisTrig_GetState(nullptr), TRM_ERROR_INVALID_PARAMETER);
    for (std::uint32_t size : {0u, 8u, static_cast<std::uint32_t>(sizeof(TALVERN_TriggerState) - 1)}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> buffer(sizeof(TALVERN_TriggerState), 0xA5);
        // The size field sits in the first four bytes, and getState reads it before anything else.
        std::memcpy(buffer.data(), &size, sizeof(size));
        EXPECT_EQ(TALVERN_ChassisTrig_GetState(reinterpret_cast<TALVERN_TriggerState*>(buffer.data())),
                  TRM_ERROR_INVALID_PARAMETER);
        // Only the size bytes are skipped. Every later byte still being 0xA5 shows that the
        // rejection came before the memset.
        EXPECT_EQ(std::count(buffer.begin() + 4, buffer.end(), 0xA5), static_cast<long>(buffer.size() - 4))
            << "nothing written";
    }
    // A caller built against a later, longer version: the known part is
    // filled, the rest left alone.
    std::vector<unsigned char> longer(sizeof(TALVERN_TriggerState) + 64, 0xA5);
    // Only a size that is too small is refused, so a larger size passes. getState then clears and
    // fills exactly sizeof(TALVERN_TriggerState) bytes and puts the caller's size back.
    const std::uint32_t size = static_cast<std::uint32_t>(longer.size());
    std::memcpy(longer.data(), &size, sizeof(size));
    auto* s = reinterpret_cast<TALVERN_TriggerState*>(longer.data());
    ASSERT_EQ(TALVERN_ChassisTrig_GetState(s), TRM_SUCCESS);
    EXPECT_EQ(s->size, size);
    EXPECT_EQ(s->version, static_cast<std::uint32_t>(TALVERN_TRIG_STATE_VERSION));
    EXPECT_EQ(std::count(longer.begin() + sizeof(TALVERN_TriggerState), longer.end(), 0xA5), 64);
}

// Whatever the state file holds, the snapshot says so and leaves it as it is:
// nothing created, rebuilt or rewritten.
TEST_F(TrmTest, GetStateReportsTheStateFileWithoutTouchingIt) {
    // The open writes a real state file, and its bytes become the valid case and the base for the
    // broken ones.
    const std::string valid = [&] {
        open("bench");
        return readFileOrEmpty(cachePath());
    }();
    ASSERT_EQ(valid.size(), kStateSize);
    std::string wrongMagic = valid;
    // Changing the first byte leaves the length right but breaks the magic check.
    wrongMagic[0] = 0;
    struct Case {
        const char* name;
        const char* content;  // null: no file
        std::string bytes;
        std::int32_t origin;
        const char* reason;
        int clients;
    };
    // Each reason comes from readCacheImage, except for the missing file. In that case getState
    // writes its own text.
    const Case cases[] = {
        {"no file", nullptr, "", TALVERN_TRIG_STATE_MISSING, "cache file does not exist", 0},
        {"valid", "", valid, TALVERN_TRIG_STATE_CURRENT, "", 1},
        {"short", "", valid.substr(0, kStateSize - 1), TALVERN_TRIG_STATE_CORRUPTED,
         "it holds 75715 bytes, not 75716", 0},
        {"wrong magic", "", wrongMagic, TALVERN_TRIG_STATE_CORRUPTED,
         "it does not start with the state's magic number", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Windows keeps a deleted file that is still open: let go of it first.
        closeStateFile();
        ASSERT_TRUE(talvern::test::removeTree(cachePath()));
        if (c.content != nullptr) {
            ASSERT_TRUE(writeFile(cachePath(), c.bytes));
        }
        newLogMessages();
        auto s = snapshot();
        // The origin is chosen by getState's switch on what readCacheImage returned.
        EXPECT_EQ(s->origin, c.origin);
        EXPECT_STREQ(s->reason, c.reason);
        EXPECT_STREQ(s->stateFile, cachePath().c_str());
        EXPECT_EQ(s->previousHolderDied, 0);
        int clients = 0;
        // Labels are copied only for a valid image. Otherwise fill leaves them as the zeroes of
        // the memset.
        for (const auto& label : s->clientLabels) clients += label[0] != '\0';
        EXPECT_EQ(clients, c.clients);
        if (c.origin != TALVERN_TRIG_STATE_CURRENT) {
            // These -1 values are set in fill before it checks for a null image, so they appear
            // whatever the file holds.
            EXPECT_EQ(s->sessionClient[0], -1);
            EXPECT_EQ(s->buses[1].lines[0].owner, -1);
        }
        if (c.content == nullptr) {
            EXPECT_FALSE(platform::isFile(cachePath())) << "no state file created";
        } else {
            EXPECT_EQ(readFileOrEmpty(cachePath()), c.bytes) << "the file is left as it was";
        }
        // The frame is built with no entry lines and in Look mode, so a snapshot leaves the log
        // untouched.
        EXPECT_TRUE(newLogMessages().empty()) << "a snapshot writes no log line";
    }
#if !defined(_WIN32)
    ASSERT_TRUE(talvern::test::removeTree(cachePath()));
    ASSERT_TRUE(writeFile(cachePath(), valid));
    // A file writable by every user is refused before it is decoded, even though its bytes are the
    // valid ones.
    ASSERT_EQ(::chmod(cachePath().c_str(), 0666), 0);
    auto s = snapshot();
    EXPECT_EQ(s->origin, TALVERN_TRIG_STATE_REFUSED);
    EXPECT_STREQ(s->reason, "it is writable by every user");
    // fill gets a null image for anything other than Valid, so the client table stays empty.
    EXPECT_EQ(s->clientLabels[0][0], '\0') << "nothing decoded from a file not to trust";
#endif
}

class SnapshotTest : public SimChassisTest {
  protected:
    void SetUp() override {
        SimChassisTest::SetUp();
        // From a fresh state, scope_ is session 0 with client 0, and dmm_ is session 1 with client
        // 1.
        scope_ = static_cast<std::uint32_t>(open("scope"));
        dmm_ = static_cast<std::uint32_t>(open("dmm"));
        describeBuses({1, 2, 3});
        describeBridge(1, 2);
        describeBridge(2, 3, 0x0F);
    }
    std::uint32_t scope_ = 0, dmm_ = 0;
};

TEST_F(SnapshotTest, HoldsTheStateAsTheCallsLeftIt) {
    ASSERT_EQ(PXISA_ChassisTrig_CloseChassis(dmm_), TRM_SUCCESS);
    // Session 1 is the lowest free slot, and "dmm" is already client 1, so dmm2 is session 1
    // again.
    const auto dmm2 = static_cast<std::uint32_t>(open("dmm"));
    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 2, 5, 1), TRM_SUCCESS);
    ASSERT_EQ(PXISA_ChassisTrig_SetRoute(scope_, 1, 5, 2, 5), TRM_SUCCESS);
    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(dmm2, 3, 0, 1), TRM_SUCCESS);
    TALVERN_TriggerHop hops[TALVERN_TRIG_MAX_HOPS];
    std::int32_t hopCount = 0;
    // The connection from 1:0 to 3:0 passes through 2:0, so the table below marks that line as
    // intermediate.
    ASSERT_EQ(TALVERN_ChassisTrig_Connect(dmm2, 1, 0, 3, 0, hops, TALVERN_TRIG_MAX_HOPS, &hopCount), TRM_SUCCESS);
    const std::string before = readFileOrEmpty(cachePath());

    auto s = snapshot();
    // A snapshot only reads, and the state file is byte for byte what the calls left.
    EXPECT_EQ(readFileOrEmpty(cachePath()), before) << "the snapshot changes nothing";
    EXPECT_EQ(s->origin, TALVERN_TRIG_STATE_CURRENT);
    EXPECT_STREQ(s->clientLabels[0], "scope");
    EXPECT_STREQ(s->clientLabels[1], "dmm");
    EXPECT_STREQ(s->clientLabels[2], "");
    // Session 1 was closed and taken again by the next open, of dmm.
    EXPECT_EQ(s->sessionClient[scope_], 0);
    EXPECT_EQ(s->sessionClient[dmm2], 1);
    // Session 2 was never used, so fill keeps its -1.
    EXPECT_EQ(s->sessionClient[2], -1);

    struct Line {
        int bus, line, reserved, routed, intermediate, owner, sourceBus, sourceLine, bridge;
    };
    const Line lines[] = {
        {2, 5, 1, 1, 0, 0, 1, 5, 1},   // scope's route from 1:5 through bridge 1
        {2, 0, 1, 1, 1, 1, 1, 0, 1},   // the middle of dmm's connection
        {3, 0, 1, 1, 0, 1, 2, 0, 2},   // its end, through bridge 2
        {1, 0, 0, 0, 0, -1, -1, -1, 0},  // its source: free
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(std::to_string(l.bus) + ":" + std::to_string(l.line));
        const TALVERN_TriggerLineState& e = s->buses[l.bus].lines[l.line];
        EXPECT_EQ((std::vector<int>{e.reserved, e.routed, e.intermediate, e.owner, e.routeSourceBus,
                                    e.routeSourceLine, e.routeBridge}),
                  (std::vector<int>{l.reserved, l.routed, l.intermediate, l.owner, l.sourceBus, l.sourceLine,
                                    l.bridge}));
    }
    int reserved = 0;
    for (const auto& bus : s->buses)
        for (const auto& line : bus.lines) reserved += line.reserved;
    EXPECT_EQ(reserved, 3);

    EXPECT_EQ((std::vector<int>{s->buses[0].valid, s->buses[1].valid, s->buses[3].valid, s->buses[4].valid}),
              (std::vector<int>{0, 1, 1, 0}));
    // bridgeToNext comes from bridgeForBuses alone, set before the image is looked at. Bus 4 still
    // shows a bridge even though bus 4 is not valid.
    EXPECT_EQ((std::vector<int>{s->buses[0].bridgeToNext, s->buses[1].bridgeToNext, s->buses[4].bridgeToNext,
                                s->buses[5].bridgeToNext}),
              (std::vector<int>{0, 1, 4, 0}));
    // Bridge records are copied in the order they were described, so record 1 is the 2 to 3
    // bridge.
    EXPECT_EQ(s->bridgeRecords[1].sourceBus, 2);
    EXPECT_EQ(s->bridgeRecords[1].destBus, 3);
    EXPECT_EQ(s->bridgeRecords[1].lineMap[7], 0x0Fu);
    // The shadows are the registers as the device holds them.
    const sim::DeviceState d = device();
    // Each shadow in the snapshot must equal the matching register that the simulated device
    // holds.
    EXPECT_EQ(s->bridgeCount, d.registers[0x34]);
    for (int k = 0; k < TALVERN_TRIG_BRIDGE_REGISTER_COUNT; ++k) {
        EXPECT_EQ(s->bridgeDirection[k], d.registers[0x36 + 2 * k]) << k;
        EXPECT_EQ(s->bridgeEnable[k], d.registers[0x35 + 2 * k]) << k;
    }
    EXPECT_EQ(s->bridgeEnable[0], 0x21);
    EXPECT_STREQ(s->systemModuleModel, model_.c_str());
    EXPECT_STREQ(s->systemModuleVendor, vendor_.c_str());
}

TEST_F(SnapshotTest, TheChangeHashFollowsTheState) {
    // changeHash is FNV-1a over every byte from origin on. An unchanged state therefore gives the
    // same value, and size and version play no part.
    const std::uint64_t first = snapshot()->changeHash;
    EXPECT_EQ(snapshot()->changeHash, first) << "nothing changed";
    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 1, 7, 1), TRM_SUCCESS);
    const std::uint64_t reserved = snapshot()->changeHash;
    EXPECT_NE(reserved, first);
    ASSERT_EQ(PXISA_ChassisTrig_SetReservation(scope_, 1, 7, 0), TRM_SUCCESS);
    // Undoing the reservation restores the same bytes, so the hash returns to its first value.
    EXPECT_EQ(snapshot()->changeHash, first) << "the same state again";
    // A session opened is a change too, and reading a line is none.
    std::int32_t state = 0;
    // Reading a line changes neither the state file nor the snapshot bytes.
    ASSERT_EQ(PXISA_ChassisTrig_GetLineInformation(scope_, 1, 7, &state, nullptr, nullptr, nullptr), TRM_SUCCESS);
    EXPECT_EQ(snapshot()->changeHash, first);
    open("third");
    // The new label and the new session change the bytes being hashed.
    EXPECT_NE(snapshot()->changeHash, first);
}

// A holder of the mutex that dies may have changed a bridge without recording
// it. The snapshot tells, and leaves the read-back to the next call that works
// on the state.
TEST_F(SnapshotTest, LeavesADeadHoldersMarkForTheNextCall) {
    const std::string ready = root_->under("holder-ready");
    talvern::test::ChildProcess holder =
        talvern::test::ChildProcess::start(talvern::test::programPath("lock_holder"), {"Global\\TRM_Mutex", ready});
    ASSERT_TRUE(talvern::test::waitForFile(ready, 30000));
    // The registers are written straight to the device while the mutex is held, so the state file
    // does not know about them.
    ASSERT_TRUE(sim::setRegister(0x36, 0x04));
    ASSERT_TRUE(sim::setRegister(0x35, 0x04));
    // Killing the holder leaves the mutex abandoned, and the next CallFrame reports this as
    // previousHolderDied.
    holder.kill();
    const std::string before = readFileOrEmpty(cachePath());

    auto s = snapshot();
    EXPECT_EQ(s->previousHolderDied, 1);
    // A snapshot decodes only the state file and does not query the device.
    EXPECT_EQ(s->bridgeEnable[0], 0) << "the registers are not read back";
    EXPECT_EQ(readFileOrEmpty(cachePath()), before);

    // The open is a call that works on the state. It takes the registers into the state, which
    // readCache then loads.
    open("meter");
    readCache();
    EXPECT_EQ(state().bridgeDirection[0], 0x04);
    EXPECT_EQ(state().bridgeEnable[0], 0x04);
    // The dead-holder mark was used up by the open, so a later snapshot no longer sees it.
    EXPECT_EQ(snapshot()->previousHolderDied, 0);
}

}  // namespace
}  // namespace talvern::trm::test
