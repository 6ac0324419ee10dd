/*
 * gtest fixture that puts the simulated system module in front of a sandboxed trigger manager.
 * SetUp first builds the sandbox, then derives a per-test vendor name, resets the simulated device
 * and installs the module. Helpers edit the cached state record, and they read the device's write
 * journal with a cursor that advances on each call.
 */
#include "sim_chassis_fixture.h"

#include <filesystem>

#include "paths.h"

namespace talvern::trm::test {

void SimChassisTest::SetUp() {
    // The base runs first so that root_ exists, the vendor name is taken from its directory, and
    // the fixed paths point into it.
    TrmTest::SetUp();
    // Under Wine the registry is the prefix's own and outlives the sandbox, so
    // every test registers under a vendor name of its own.
    const std::string unique = std::filesystem::path(root_->path()).filename().string();
    // A sandbox named talvern-test-1a2b gives the vendor T1a2b.
    vendor_ = "T" + unique.substr(unique.rfind('-') + 1);
    libraryPath_ = talvern::test::sharedLibraryPath("TALVERNSimSystemModule");
    ASSERT_TRUE(sim::resetDevice(4));
    installSystemModule();
}

void SimChassisTest::TearDown() {
    // The module is unregistered before the base tears down the sandbox.
    sim::unregisterSystemModule(vendor_);
    TrmTest::TearDown();
}

void SimChassisTest::installSystemModule() {
    ASSERT_TRUE(
        talvern::test::writeFile(platform::fixedPath(platform::FixedPath::ExpressSystemDescription),
                                 sim::expressSystemDescription(vendor_, model_, "sim:smbus0")));
    ASSERT_TRUE(sim::registerSystemModule(vendor_, model_, libraryPath_));
}

void SimChassisTest::describeBuses(std::initializer_list<int> valid) {
    editState([&](TriggerManagerState& s) {
        for (int b : valid) s.buses[b].valid = 1;
    });
}

void SimChassisTest::describeBridge(int from, int to, std::uint32_t mask) {
    editState([&](TriggerManagerState& s) {
        for (TriggerBridgeEntry& b : s.bridges) {
            // A record whose source and destination are both 0 counts as free. The first free
            // record is filled and the lambda returns early.
            if (b.sourceBus == 0 && b.destinationBus == 0) {
                b.sourceBus = static_cast<std::int8_t>(from);
                b.destinationBus = static_cast<std::int8_t>(to);
                for (std::uint32_t& m : b.lineMap) m = mask;
                return;
            }
        }
        ADD_FAILURE() << "no free bridge record";
    });
}

std::vector<std::pair<int, int>> SimChassisTest::newWrites() {
    const std::vector<sim::JournalEntry> journal = sim::readJournal();
    std::vector<std::pair<int, int>> writes;
    // The loop starts at the cursor, so only entries added since the last call are seen. Failed
    // writes and reads are dropped.
    for (std::size_t i = seenJournal_; i < journal.size(); ++i) {
        if (journal[i].isWrite() && journal[i].status == 0)
            writes.emplace_back(journal[i].command, journal[i].data);
    }
    seenJournal_ = journal.size();
    return writes;
}

sim::DeviceState SimChassisTest::device() {
    sim::DeviceState d;
    // A failed load only marks the test failed and returns a default-constructed state.
    EXPECT_TRUE(sim::loadDevice(&d));
    return d;
}

}  // namespace talvern::trm::test
