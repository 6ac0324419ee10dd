// A trigger manager in a sandbox with the simulated system module installed:
// pxiesys.ini names it, the registry (its file form on Linux) holds its path,
// and the simulated SMBus device starts fresh with four bridges.
#pragma once

#include <string>
#include <vector>

#include "smbus_device.h"
#include "trm_test_fixture.h"

namespace talvern::trm::test {

class SimChassisTest : public TrmTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes pxiesys.ini naming vendor_ and model_ and registers the library.
    void installSystemModule();
    // Changes the cache file's record: reads it (rebuilding when needed), lets
    // `change` edit it, and writes it back.
    template <typename Change>
    void editState(Change change) {
        readCache();
        change(state());
        writeCache();
    }
    // Marks buses valid and adds a bridge record from `from` to `to` that lets
    // every source line reach every destination line.
    void describeBuses(std::initializer_list<int> valid);
    void describeBridge(int from, int to, std::uint32_t mask = 0xFF);

    // Register writes (command, byte) the device took since the last call.
    std::vector<std::pair<int, int>> newWrites();
    // Register values of the device now.
    sim::DeviceState device();

    std::string vendor_;
    std::string model_ = "Simulated SM";
    std::string libraryPath_;
    std::size_t seenJournal_ = 0;
};

}  // namespace talvern::trm::test
