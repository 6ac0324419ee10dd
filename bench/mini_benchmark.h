// The part of Google Benchmark's interface the benchmarks use, for the Windows
// build, which has no Google Benchmark. Each case runs long enough to take
// kMinSeconds, then `--repetitions=N` rounds run every case once each, in
// turn (interleaved), and the median of the rounds is reported. Time is wall
// time (Wine's CPU-time clock ticks too coarsely); pin the process to one CPU.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace benchmark {

// Only here so calls such as Unit(kMillisecond) compile: Unit ignores it, and runAll always
// reports microseconds.
enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

// The counter frequency is queried once, on the first call; the result is seconds from an
// arbitrary origin, so only differences between two calls mean anything.
inline double nowSeconds() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

// Counts loop passes up to max_ and adds wall time to elapsed_ only while running_ is set, so
// paused stretches are left out.
class State {
  public:
    State(std::int64_t iterations, std::vector<std::int64_t> args)
        : max_(iterations), args_(std::move(args)) {}

    struct Value {
        ~Value() {}  // not trivial: an unused loop variable is no warning
    };
    struct Iterator {
        State* state;
        // The argument is ignored. The range-for checks this before every pass, so with max_ = 3
        // the body runs at done_ 0, 1 and 2, and the fourth check stops the clock as the loop
        // ends.
        bool operator!=(const Iterator&) const {
            if (state->done_ < state->max_) return true;
            state->stop();
            return false;
        }
        void operator++() { ++state->done_; }
        Value operator*() const { return {}; }
    };
    Iterator begin() {
        start_ = nowSeconds();
        running_ = true;
        return {this};
    }
    Iterator end() { return {this}; }

    void PauseTiming() { stop(); }
    void ResumeTiming() {
        start_ = nowSeconds();
        running_ = true;
    }
    // Keeps the first message. Capping max_ at done_ + 1 lets the current pass finish: at done_ =
    // 4 with max_ = 100, max_ becomes 5, the increment after the body makes done_ 5, and the loop
    // ends.
    void SkipWithError(const char* message) {
        if (error_.empty()) error_ = message;
        max_ = done_ + 1 < max_ ? done_ + 1 : max_;
    }
    // Passes actually run, which may be fewer than asked after SkipWithError; per-call times
    // divide by this.
    std::int64_t iterations() const { return done_; }
    std::int64_t range(std::size_t i) const { return args_.at(i); }

    std::map<std::string, double> counters;

    double seconds() const { return elapsed_; }
    const std::string& error() const { return error_; }

  private:
    // Adds time only while running, so PauseTiming followed by the loop's end does not count the
    // same stretch twice.
    void stop() {
        if (running_) elapsed_ += nowSeconds() - start_;
        running_ = false;
    }
    std::int64_t done_ = 0;
    std::int64_t max_;
    std::vector<std::int64_t> args_;
    double start_ = 0, elapsed_ = 0;
    bool running_ = false;
    std::string error_;
};

class Benchmark {
  public:
    Benchmark(std::string name, std::function<void(State&)> fn) : name_(std::move(name)), fn_(std::move(fn)) {}
    Benchmark* Arg(std::int64_t a) {
        args_.push_back(a);
        return this;
    }
    Benchmark* Iterations(std::int64_t n) {
        iterations_ = n;
        return this;
    }
    Benchmark* UseRealTime() {
        realTime_ = true;
        return this;
    }
    Benchmark* Unit(TimeUnit) { return this; }

    // One runnable case per argument, named as Google Benchmark names them.
    struct Case {
        std::string name;
        std::function<void(State&)> fn;
        std::vector<std::int64_t> args;
        std::int64_t iterations;
    };
    // With no Arg there is one case without arguments. Otherwise there is one case per Arg:
    // Arg(20000) with Iterations(1) and UseRealTime gives "name/20000/iterations:1/real_time".
    std::vector<Case> cases() const {
        std::vector<Case> out;
        const std::vector<std::int64_t> none;
        const std::size_t n = args_.empty() ? 1 : args_.size();
        for (std::size_t i = 0; i < n; ++i) {
            Case c{name_, fn_, {}, iterations_};
            if (!args_.empty()) {
                c.args.push_back(args_[i]);
                c.name += "/" + std::to_string(args_[i]);
            }
            if (iterations_ > 0) c.name += "/iterations:" + std::to_string(iterations_);
            if (realTime_) c.name += "/real_time";
            out.push_back(std::move(c));
        }
        return out;
    }

  private:
    std::string name_;
    std::function<void(State&)> fn_;
    std::vector<std::int64_t> args_;
    std::int64_t iterations_ = 0;
    bool realTime_ = false;
};

inline std::vector<std::unique_ptr<Benchmark>>& registry() {
    static std::vector<std::unique_ptr<Benchmark>> r;
    return r;
}

template <typename Fn, typename... Args>
Benchmark* RegisterBenchmark(const char* name, Fn fn, Args... args) {
    // The extra arguments are captured by value at registration, so every run of the case gets the
    // same values.
    registry().push_back(std::make_unique<Benchmark>(name, [=](State& s) { fn(s, args...); }));
    return registry().back().get();
}

template <typename T>
inline void DoNotOptimize(T const& value) {
    // GCC-style inline asm that takes the value in a register or in memory and clobbers memory, so
    // the compiler must treat the value as used and cannot drop the work that made it.
    asm volatile("" : : "r,m"(value) : "memory");
}

constexpr double kMinSeconds = 0.3;

// Runs every registered case and fills `results` (a map from case name to
// something with sum, count and counters, as floor_table.h keeps them).
template <typename Results>
bool runAll(int argc, char** argv, Results* results) {
    // Any argument other than --repetitions= fails the run. A count below 1, including text atoi
    // reads as 0, becomes 1.
    int repetitions = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--repetitions=", 14) == 0) {
            repetitions = std::max(1, std::atoi(argv[i] + 14));
        } else {
            std::fprintf(stderr, "unrecognized argument: %s\n", argv[i]);
            return false;
        }
    }
    std::vector<Benchmark::Case> cases;
    for (const auto& b : registry())
        for (auto& c : b->cases()) cases.push_back(std::move(c));

    // Iterations per case: enough for kMinSeconds.
    std::vector<std::int64_t> iterations;
    for (const auto& c : cases) {
        std::int64_t n = c.iterations > 0 ? c.iterations : 1;
        // A case with fixed iterations skips calibration. Calibration runs are full runs of the
        // case, side effects included, and stop on an error, at kMinSeconds, or at 2^30 passes.
        while (c.iterations == 0) {
            State s(n, c.args);
            c.fn(s);
            if (!s.error().empty() || s.seconds() >= kMinSeconds || n >= (std::int64_t{1} << 30)) break;
            // A pass measured at zero seconds grows n tenfold. Otherwise the factor aims 40% past
            // kMinSeconds and is clamped to 1.5..10: n = 1 taking 0.01 s gives 42, clamped to 10;
            // n = 10 taking 0.1 s gives 4.2, so n = 42.
            const double grow = s.seconds() > 0 ? kMinSeconds * 1.4 / s.seconds() : 10.0;
            n = static_cast<std::int64_t>(static_cast<double>(n) * std::min(10.0, std::max(1.5, grow)));
        }
        iterations.push_back(n);
    }

    std::vector<std::vector<double>> perCall(cases.size());
    std::vector<std::map<std::string, double>> counters(cases.size());
    std::vector<std::string> errors(cases.size());
    // Each round runs every case once in turn, so slow drift of the machine lands on all cases
    // alike.
    for (int round = 0; round < repetitions; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            State s(iterations[i], cases[i].args);
            cases[i].fn(s);
            if (!s.error().empty()) {
                errors[i] = s.error();
                continue;
            }
            // A case that sets us_per_call supplies its own time per call, and that counter
            // replaces the measured one.
            const auto own = s.counters.find("us_per_call");
            perCall[i].push_back(own != s.counters.end() ? own->second
                                                         : s.seconds() * 1e6 / static_cast<double>(s.iterations()));
            // Only the counters of the last successful round are kept.
            counters[i] = s.counters;
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // An error in any round marks the whole case as failed, and the times from its other
        // rounds are dropped.
        if (!errors[i].empty() || perCall[i].empty()) {
            std::printf("%-60s ERROR: %s\n", cases[i].name.c_str(), errors[i].c_str());
            continue;
        }
        std::vector<double> v = perCall[i];
        std::sort(v.begin(), v.end());
        // With an odd count this is the middle value; with an even count, the mean of the two
        // middle ones: {1, 2, 3, 9} gives 2.5.
        const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        std::printf("%-60s %12.3f us  (median of %zu, %lld iterations)", cases[i].name.c_str(), median, v.size(),
                    static_cast<long long>(iterations[i]));
        for (const auto& [key, value] : counters[i]) std::printf(" %s=%g", key.c_str(), value);
        std::printf("\n");
        auto& r = (*results)[cases[i].name];
        // count = 1 so that floor_table.h's sum / count gives back exactly the median.
        r.sum = median;
        r.count = 1;
        r.counters = counters[i];
    }
    std::fflush(stdout);
    return true;
}

}  // namespace benchmark
