// The table the benchmarks end with: each product call beside its floor (the
// least work any implementation of the call must do on this machine), the
// ratio of the two and the goal for that ratio.
//
// A row names two benchmarks; the reporter collects every benchmark's CPU time
// per iteration (the median when repetitions ran; a "us_per_call" counter when
// the case times itself) and prints the rows after the usual console output.
// Rows whose benchmarks did not run are left out.
#pragma once

#if defined(TALVERN_MINI_BENCHMARK)
#include "mini_benchmark.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace talvern::bench {

struct FloorRow {
    std::string call;     // what the row shows
    std::string product;  // benchmark name of the product call
    std::string floor;    // benchmark name of the floor it is compared with
    double goal;          // the ratio product/floor must not exceed; 0: shown without a goal
    std::string counter;  // a user counter shown in the last column ("" for none)
    // Set for a growth row: the columns then show product/baseProduct and
    // floor/baseFloor (how much each grew), and the ratio compares the growths.
    std::string baseProduct = {};
    std::string baseFloor = {};
};

inline std::vector<FloorRow>& floorRows() {
    static std::vector<FloorRow> rows;
    return rows;
}

inline void addFloorRow(FloorRow row) { floorRows().push_back(std::move(row)); }

// Time per iteration of one benchmark: the mean of what was collected.
struct BenchResult {
    double sum = 0;  // microseconds
    int count = 0;
    std::map<std::string, double> counters;
};

inline void printFloorTable(const std::map<std::string, BenchResult>& results) {
    std::FILE* out = stdout;
    std::fprintf(out, "\n| call | product µs | floor µs | ratio | goal | met? | note |\n");
    std::fprintf(out, "|---|---:|---:|---:|---:|---|---|\n");
    for (const FloorRow& row : floorRows()) {
        const auto time = [&](const std::string& name, double* value) {
            const auto r = results.find(name);
            if (r == results.end()) return false;
            *value = r->second.sum / r->second.count;
            return true;
        };
        const auto p = results.find(row.product);
        double product = 0, floor = 0;
        if (!time(row.product, &product) || !time(row.floor, &floor)) continue;
        if (!row.baseProduct.empty()) {
            double baseProduct = 0, baseFloor = 0;
            if (!time(row.baseProduct, &baseProduct) || !time(row.baseFloor, &baseFloor)) continue;
            product /= baseProduct;
            floor /= baseFloor;
        }
        const double ratio = product / floor;
        std::string note;
        if (!row.counter.empty()) {
            const auto c = p->second.counters.find(row.counter);
            if (c != p->second.counters.end()) {
                char text[64];
                std::snprintf(text, sizeof(text), "%s=%.1f", row.counter.c_str(), c->second);
                note = text;
            }
        }
        char goal[32] = "-";
        if (row.goal > 0) std::snprintf(goal, sizeof(goal), "%.2f", row.goal);
        std::fprintf(out, "| %s | %.2f | %.2f | %.2f | %s | %s | %s |\n", row.call.c_str(), product, floor,
                     ratio, goal, row.goal <= 0 ? "-" : ratio <= row.goal ? "yes" : "NO", note.c_str());
    }
    std::fflush(out);
}

#if !defined(TALVERN_MINI_BENCHMARK)
class FloorTableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration;
            if (run.error_occurred || (!median && !single)) continue;
            const std::string name = run.run_name.str();
            // A median replaces single repetitions; single repetitions only count alone.
            if (single && medians_.count(name) != 0) continue;
            BenchResult& r = results_[name];
            if (median) {
                medians_[name] = true;
                r = BenchResult{};
            }
            // A case that times itself reports its time per call as a counter.
            const auto own = run.counters.find("us_per_call");
            r.sum += own != run.counters.end()
                         ? own->second.value
                         : run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
            r.count += 1;
            for (const auto& [key, counter] : run.counters) r.counters[key] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        printFloorTable(results_);
    }

  private:
    std::map<std::string, BenchResult> results_;
    std::map<std::string, bool> medians_;
};

// Runs the registered benchmarks and prints the table.
inline int runWithFloorTable(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FloorTableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
#else
// The Windows build has no Google Benchmark: mini_benchmark.h runs the cases.
inline int runWithFloorTable(int argc, char** argv) {
    std::map<std::string, BenchResult> results;
    if (!benchmark::runAll(argc, argv, &results)) return 1;
    printFloorTable(results);
    return 0;
}
#endif

}  // namespace talvern::bench
