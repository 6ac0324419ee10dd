// Replays every input of the fuzz corpora (the seeds and each input that ever
// found a fault) through the harnesses' entry functions, on every platform.
// The build copies fuzz/<name>/corpus beside this program as fuzz_corpus/<name>.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz_targets.h"
#include "test_support.h"

namespace talvern::fuzz {
namespace {

namespace fs = std::filesystem;

// Runs every file of the corpus of `name` through its entry function.
void replay(const char* name) {
    FuzzEntry run = nullptr;
    for (const FuzzTarget& t : fuzzTargets()) {
        if (std::string(t.name) == name) run = t.run;
    }
    ASSERT_NE(run, nullptr) << name;
    const fs::path dir =
        fs::path(talvern::test::programPath("fuzz_corpus_replay_test")).parent_path() /
        "fuzz_corpus" / name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir.string();
    int replayed = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string bytes;
        ASSERT_TRUE(talvern::test::readFile(e.path().string(), &bytes)) << e.path().string();
        EXPECT_EQ(run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "")
            << e.path().filename().string();
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << "empty corpus " << dir.string();
}

// One test per harness, named after it (the names of fuzzTargets()).
TEST(CorpusReplay, Pxisys) { replay("pxisys"); }
TEST(CorpusReplay, Pxiesys) { replay("pxiesys"); }
TEST(CorpusReplay, StateImage) { replay("state_image"); }
TEST(CorpusReplay, PciHardwareId) { replay("pci_hardware_id"); }
TEST(CorpusReplay, PciLocation) { replay("pci_location"); }
TEST(CorpusReplay, PciInstanceId) { replay("pci_instance_id"); }

}  // namespace
}  // namespace talvern::fuzz
