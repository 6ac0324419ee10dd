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

class CorpusReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(CorpusReplay, EveryInputKeepsTheProperties) {
    const fs::path dir =
        fs::path(talvern::test::programPath("fuzz_corpus_replay_test")).parent_path() /
        "fuzz_corpus" / GetParam().name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir.string();
    int replayed = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string bytes;
        ASSERT_TRUE(talvern::test::readFile(e.path().string(), &bytes)) << e.path().string();
        const std::string problem =
            GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(problem, "") << e.path().filename().string();
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << "empty corpus " << dir.string();
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, ::testing::ValuesIn(fuzzTargets()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvern::fuzz
