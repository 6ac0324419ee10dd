// libFuzzer driver of one harness, chosen at build time by TALVERN_FUZZ_TARGET.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_targets.h"

namespace {

// Looks the harness up by name once, on first use. A TALVERN_FUZZ_TARGET that is not in
// fuzzTargets() aborts at once.
talvern::fuzz::FuzzEntry entry() {
    static const talvern::fuzz::FuzzEntry found = [] {
        for (const auto& t : talvern::fuzz::fuzzTargets()) {
            if (std::strcmp(t.name, TALVERN_FUZZ_TARGET) == 0) return t.run;
        }
        std::abort();
    }();
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A non-empty return means a property failed. It is printed and the process aborts, so
    // libFuzzer records the input as a crash.
    const std::string problem = entry()(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", TALVERN_FUZZ_TARGET, problem.c_str());
        std::abort();
    }
    return 0;
}
