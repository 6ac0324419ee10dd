// Cost of one exported trigger manager call: every call takes the global lock
// and reads the 75716-byte cache file, and a call that changes the state writes
// it back. Run: build/linux/bin/trm_bench
#include <benchmark/benchmark.h>

#include <string>

#include "library_entry.h"
#include "log.h"
#include "test_support.h"
#include "trigger_manager_internal.h"

namespace {

struct Sandbox {
    talvern::test::SandboxRoot root;
    Sandbox() { talvern::platform::onLibraryEvent(talvern::platform::LibraryEvent::ProcessAttach, false); }
};

// Open plus close: two lock/read/write cycles.
void BM_OpenClose(benchmark::State& state) {
    Sandbox sandbox;
    for (auto _ : state) {
        std::int32_t id = -1;
        PXISA_ChassisTrig_OpenChassis(1, "bench", &id);
        PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_OpenClose);

// A call that only reads: closing an already closed session.
void BM_RejectedClose(benchmark::State& state) {
    Sandbox sandbox;
    std::int32_t id = -1;
    PXISA_ChassisTrig_OpenChassis(1, "bench", &id);
    PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id));
    for (auto _ : state) benchmark::DoNotOptimize(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id)));
}
BENCHMARK(BM_RejectedClose);

// Label lookup against a full client table (256 comparisons at worst).
void BM_OpenWithFullClientTable(benchmark::State& state) {
    Sandbox sandbox;
    for (int i = 0; i < 256; ++i) {
        std::int32_t id = -1;
        const std::string label = "client-" + std::to_string(i);
        PXISA_ChassisTrig_OpenChassis(1, label.c_str(), &id);
        PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id));
    }
    for (auto _ : state) {
        std::int32_t id = -1;
        PXISA_ChassisTrig_OpenChassis(1, "client-255", &id);
        PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id));
    }
}
BENCHMARK(BM_OpenWithFullClientTable);

}  // namespace

BENCHMARK_MAIN();
