// Cost of each exported trigger manager call beside its floor: the least work
// any implementation must do per call on this machine, measured in the same run
// on the same file system with the same lock primitive as the library:
//
//   Linux:   flock on a lock file, one 75716-byte pread of the image, one
//            in-place pwrite for the calls that change the state, unlock;
//   Windows: named mutex wait, ReadFile (and WriteFile) of the image in place
//            on the drive the state lives on, release.
//
// A second floor is the bare lock alone (the flock pair; the mutex's wait and
// release): a call that finds the state unchanged since its process last read
// or wrote it need not read it, so that is the floor of calls that change nothing.
//
// The calls run against a sandbox root (TALVERN_ROOT) with the sample system
// description and the simulated system module installed, so the route calls
// program bridges. "allocs" is the number of heap allocations per call.
// "--hammer" cases: 4 processes working on lines of their own against 4
// processes doing the floor; aggregate calls per second.
//
// Run: build/linux/bin/trm_bench, or trm_bench.exe under Wine (scripts/bench).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "allocation_count.h"
#include "floor_table.h"
#include "library_entry.h"
#include "log.h"
#include "paths.h"
#include "smbus_device.h"
#include "test_support.h"
#include "trigger_manager_internal.h"

namespace {

namespace fs = std::filesystem;
using talvern::bench::addFloorRow;
using talvern::bench::allocationCount;

constexpr std::size_t kImageSize = 75716;
// No call may cost more than its floor (lock, read, write the whole image): a
// call reads only what others changed and writes only what it changed.
constexpr double kCallGoal = 1.0;
// A call that changes nothing, beside the bare lock (Linux: there the change
// count tells a call that nobody wrote; Windows has no count and reads).
constexpr double kUnchangedGoal = 2.0;
constexpr std::int32_t kOk = 0;

// ---------------------------------------------------------------------------
// The sandbox the whole run works in.

struct Sandbox {
    talvern::test::SandboxRoot root;
    std::string vendor = "TBench";
    std::string model = "Simulated SM";

    Sandbox() {
        namespace p = talvern::platform;
        fs::create_directories(fs::path(p::fixedPath(p::FixedPath::SystemDescription)).parent_path());
        fs::copy_file(fs::path(talvern::test::programPath("x")).parent_path() / "samples" / "pxisys.ini",
                      p::fixedPath(p::FixedPath::SystemDescription),
                      fs::copy_options::overwrite_existing);
        if (!talvern::sim::resetDevice(4) ||
            !talvern::test::writeFile(p::fixedPath(p::FixedPath::ExpressSystemDescription),
                                      talvern::sim::expressSystemDescription(vendor, model, "sim:smbus0")) ||
            !talvern::sim::registerSystemModule(vendor, model,
                                                talvern::test::sharedLibraryPath("TALVERNSimSystemModule"))) {
            throw std::runtime_error("cannot install the simulated system module");
        }
        p::onLibraryEvent(p::LibraryEvent::ProcessAttach, false);
        setLogging(false);
    }
    ~Sandbox() { talvern::sim::unregisterSystemModule(vendor); }

    // Logging follows the log directory, as at library load.
    void setLogging(bool on) {
        namespace p = talvern::platform;
        std::error_code ec;
        if (on) {
            root.createLogDirs();
            fs::remove(p::fixedPath(p::FixedPath::TriggerManagerLog), ec);  // keep the file small
        } else {
            fs::remove_all(p::fixedPath(p::FixedPath::TalvernLogDir), ec);
        }
        talvern::common::decideLogging();
        if (talvern::common::loggingEnabled != on) throw std::runtime_error("cannot switch logging");
    }
};

Sandbox* sandbox = nullptr;

std::int32_t openSession(const char* label) {
    std::int32_t id = -1;
    if (PXISA_ChassisTrig_OpenChassis(1, label, &id) != kOk) throw std::runtime_error("open failed");
    return id;
}

// Runs `undo` outside the timing and outside the allocation count.
template <typename F>
void untimed(benchmark::State& state, std::uint64_t* excluded, F undo) {
    state.PauseTiming();
    const std::uint64_t before = allocationCount.load();
    undo();
    *excluded += allocationCount.load() - before;
    state.ResumeTiming();
}

void check(benchmark::State& state, std::int32_t status, const char* what) {
    if (status != kOk) state.SkipWithError(what);
}

// ---------------------------------------------------------------------------
// The product: each exported call, in a steady state that it leaves as found.

enum class Call {
    OpenChassis,
    CloseChassis,
    SetReservation,
    SetReservationMultiple,
    GetLineInformation,
    SetRoute,
    ClearRoute,
    ClearAll,
    OpenClosePair,
};

void BM_Call(benchmark::State& state, Call call, bool logging) {
    sandbox->setLogging(logging);
    const std::uint32_t s = static_cast<std::uint32_t>(openSession("bench"));
    std::int32_t bus2[] = {2, 2}, lines[] = {4, 5}, failed = 0;
    std::int32_t reserveState = 0, srcBus = 0, srcLine = 0;
    char owner[256];
    // Destination of the route calls and the line GetLineInformation asks about.
    PXISA_ChassisTrig_SetReservation(s, 2, 0, 1);
    std::uint64_t excluded = 0;
    const std::uint64_t start = allocationCount.load();
    for (auto _ : state) {
        switch (call) {
            case Call::OpenChassis: {
                std::int32_t id = -1;
                check(state, PXISA_ChassisTrig_OpenChassis(1, "bench", &id), "open");
                untimed(state, &excluded, [&] { PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id)); });
                break;
            }
            case Call::CloseChassis: {
                std::int32_t id = -1;
                untimed(state, &excluded, [&] { PXISA_ChassisTrig_OpenChassis(1, "bench", &id); });
                check(state, PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id)), "close");
                break;
            }
            case Call::SetReservation:
                check(state, PXISA_ChassisTrig_SetReservation(s, 1, 3, 1), "reserve");
                untimed(state, &excluded, [&] { PXISA_ChassisTrig_SetReservation(s, 1, 3, 0); });
                break;
            case Call::SetReservationMultiple:
                check(state, PXISA_ChassisTrig_SetReservationMultiple(s, 2, bus2, lines, &failed), "multiple");
                untimed(state, &excluded, [&] {
                    PXISA_ChassisTrig_SetReservation(s, 2, 4, 0);
                    PXISA_ChassisTrig_SetReservation(s, 2, 5, 0);
                });
                break;
            case Call::GetLineInformation:
                check(state,
                      PXISA_ChassisTrig_GetLineInformation(s, 2, 0, &reserveState, &srcBus, &srcLine, owner),
                      "line information");
                break;
            case Call::SetRoute:
                check(state, PXISA_ChassisTrig_SetRoute(s, 1, 0, 2, 0), "route");
                untimed(state, &excluded, [&] { PXISA_ChassisTrig_ClearRoute(s, 2, 0); });
                break;
            case Call::ClearRoute:
                untimed(state, &excluded, [&] { PXISA_ChassisTrig_SetRoute(s, 1, 0, 2, 0); });
                check(state, PXISA_ChassisTrig_ClearRoute(s, 2, 0), "clear route");
                break;
            case Call::ClearAll:
                untimed(state, &excluded, [&] { PXISA_ChassisTrig_SetReservation(s, 1, 6, 1); });
                check(state, PXISA_ChassisTrig_ClearAllRoutesAndReservations(s), "clear all");
                untimed(state, &excluded, [&] { PXISA_ChassisTrig_SetReservation(s, 2, 0, 1); });
                break;
            case Call::OpenClosePair: {
                std::int32_t id = -1;
                check(state, PXISA_ChassisTrig_OpenChassis(1, "bench", &id), "open");
                check(state, PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(id)), "close");
                break;
            }
        }
    }
    const std::uint64_t allocations = allocationCount.load() - start - excluded;
    state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    PXISA_ChassisTrig_ClearAllRoutesAndReservations(s);
    PXISA_ChassisTrig_CloseChassis(s);
    sandbox->setLogging(false);
}

// ---------------------------------------------------------------------------
// The floor.

class Floor {
  public:
    Floor() {
        namespace p = talvern::platform;
        // The image as the library keeps it, copied beside the real one.
        std::string image;
        PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(openSession("floor")));
        if (!talvern::test::readFile(p::fixedPath(p::FixedPath::TriggerCache), &image) ||
            image.size() != kImageSize) {
            throw std::runtime_error("no state image to copy");
        }
        const std::string path = p::fixedPath(p::FixedPath::TriggerCache) + ".floor";
        talvern::test::writeFile(path, image);
#if defined(_WIN32)
        mutex_ = CreateMutexA(nullptr, FALSE, "Global\\TRM_Mutex_bench_floor");
        file_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (mutex_ == nullptr || file_ == INVALID_HANDLE_VALUE) throw std::runtime_error("floor setup");
#else
        const std::string lockPath = p::fixedPath(p::FixedPath::LockDir) + "/talvern-lock-bench-floor";
        fs::create_directories(p::fixedPath(p::FixedPath::LockDir));
        lock_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        file_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (lock_ < 0 || file_ < 0) throw std::runtime_error("floor setup");
#endif
    }

    // The lock alone: take it, let it go.
    bool bareLock() {
#if defined(_WIN32)
        if (WaitForSingleObject(mutex_, INFINITE) != WAIT_OBJECT_0) return false;
        ReleaseMutex(mutex_);
#else
        if (flock(lock_, LOCK_EX) != 0) return false;
        flock(lock_, LOCK_UN);
#endif
        return true;
    }

    // One call's worth: lock, read the image, write it back when `write`, unlock.
    bool cycle(bool write) {
        bool ok = true;
#if defined(_WIN32)
        if (WaitForSingleObject(mutex_, INFINITE) != WAIT_OBJECT_0) return false;
        OVERLAPPED at{};
        DWORD done = 0;
        ok = ReadFile(file_, buffer_, kImageSize, &done, &at) && done == kImageSize;
        if (write) {
            OVERLAPPED at2{};
            ok = WriteFile(file_, buffer_, kImageSize, &done, &at2) && done == kImageSize && ok;
        }
        ReleaseMutex(mutex_);
#else
        if (flock(lock_, LOCK_EX) != 0) return false;
        ok = pread(file_, buffer_, kImageSize, 0) == static_cast<ssize_t>(kImageSize);
        if (write) ok = pwrite(file_, buffer_, kImageSize, 0) == static_cast<ssize_t>(kImageSize) && ok;
        flock(lock_, LOCK_UN);
#endif
        return ok;
    }

  private:
#if defined(_WIN32)
    HANDLE mutex_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;
#else
    int lock_ = -1;
    int file_ = -1;
#endif
    char buffer_[kImageSize];
};

Floor& floorOps() {
    static Floor* f = new Floor;
    return *f;
}

enum class FloorKind { BareLock, Read, Write, WritePaused, WriteTwice };

void BM_Floor(benchmark::State& state, FloorKind kind) {
    Floor& f = floorOps();
    std::uint64_t excluded = 0;
    for (auto _ : state) {
        if (kind == FloorKind::BareLock) {
            if (!f.bareLock()) state.SkipWithError("lock failed");
            continue;
        }
        bool ok = f.cycle(kind != FloorKind::Read);
        if (kind == FloorKind::WriteTwice) ok = f.cycle(true) && ok;
        // The product cases that undo their call pay for pausing the clock; so does this.
        if (kind == FloorKind::WritePaused) untimed(state, &excluded, [] {});
        if (!ok) state.SkipWithError("floor I/O failed");
    }
}

// ---------------------------------------------------------------------------
// 4 processes at once: each child runs `count` calls on a line of its own (or
// the floor) and writes its start and end times; the parent reports the
// aggregate rate from the earliest start to the latest end.

constexpr int kHammerProcesses = 4;

std::uint64_t nowMicroseconds() {
#if defined(_WIN32)
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return ((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 10;
#else
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
#endif
}

// Child side: trm_bench --hammer product|floor LINE COUNT RESULTFILE GO_FILE
int hammerChild(char** argv) {
    const bool product = std::strcmp(argv[2], "product") == 0;
    const int line = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    const std::string result = argv[5], go = argv[6];
    talvern::platform::onLibraryEvent(talvern::platform::LibraryEvent::ProcessAttach, false);
    std::uint32_t s = 0;
    if (product) s = static_cast<std::uint32_t>(openSession(("hammer-" + std::to_string(line)).c_str()));
    Floor* f = product ? nullptr : &floorOps();
    talvern::test::waitForFile(go, 60000);  // start together
    const std::uint64_t start = nowMicroseconds();
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        if (product) {
            failures += PXISA_ChassisTrig_SetReservation(s, 3, line, (i & 1) == 0 ? 1 : 0) != kOk;
        } else {
            failures += !f->cycle(true);
        }
    }
    const std::uint64_t end = nowMicroseconds();
    if (product) PXISA_ChassisTrig_CloseChassis(s);
    talvern::test::writeFile(result, std::to_string(start) + " " + std::to_string(end) + " " +
                                         std::to_string(failures) + "\n");
    return failures == 0 ? 0 : 1;
}

void BM_Hammer(benchmark::State& state, bool product) {
    const int count = static_cast<int>(state.range(0));
    double rate = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string go = sandbox->root.under("hammer-go");
        std::error_code ec;
        fs::remove(go, ec);
        std::vector<talvern::test::ChildProcess> children;
        std::vector<std::string> results;
        for (int i = 0; i < kHammerProcesses; ++i) {
            results.push_back(sandbox->root.under("hammer-" + std::to_string(i)));
            fs::remove(results.back(), ec);
            children.push_back(talvern::test::ChildProcess::start(
                talvern::test::programPath("trm_bench"),
                {"--hammer", product ? "product" : "floor", std::to_string(i), std::to_string(count),
                 results.back(), go}));
        }
        // Let the children set up, then start them together.
        for (int waited = 0; waited < 50; ++waited) {
#if defined(_WIN32)
            Sleep(10);
#else
            usleep(10000);
#endif
        }
        talvern::test::writeFile(go, "go");
        state.ResumeTiming();
        bool ok = true;
        for (auto& c : children) ok = c.wait() == 0 && ok;
        std::uint64_t first = UINT64_MAX, last = 0;
        for (const std::string& r : results) {
            unsigned long long a = 0, b = 0;
            if (std::sscanf(talvern::test::readFileOrEmpty(r).c_str(), "%llu %llu", &a, &b) != 2) ok = false;
            first = std::min<std::uint64_t>(first, a);
            last = std::max<std::uint64_t>(last, b);
        }
        if (!ok || last <= first) {
            state.SkipWithError("a hammer process failed");
            break;
        }
        rate = kHammerProcesses * count / ((last - first) / 1e6);
    }
    state.counters["calls_per_s"] = rate;
    // The table compares times: one aggregate call's worth of time, in the
    // benchmark's unit, is 1/rate.
    state.counters["us_per_call"] = rate > 0 ? 1e6 / rate : 0;
}

void registerAll() {
    struct Case {
        const char* name;
        Call call;
        const char* floor;
    };
    const Case cases[] = {
        {"OpenChassis", Call::OpenChassis, "floor/write+paused"},
        {"CloseChassis", Call::CloseChassis, "floor/write+paused"},
        {"SetReservation", Call::SetReservation, "floor/write+paused"},
        {"SetReservationMultiple", Call::SetReservationMultiple, "floor/write+paused"},
        {"GetLineInformation", Call::GetLineInformation, "floor/read"},
        {"SetRoute", Call::SetRoute, "floor/write+paused"},
        {"ClearRoute", Call::ClearRoute, "floor/write+paused"},
        {"ClearAllRoutesAndReservations", Call::ClearAll, "floor/write+paused"},
        {"OpenChassis+CloseChassis", Call::OpenClosePair, "floor/write x2"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("trm/") + c.name;
        benchmark::RegisterBenchmark(name.c_str(), BM_Call, c.call, false);
        addFloorRow({c.name, name, c.floor, kCallGoal, "allocs"});
    }
    // Beside the bare lock: with a goal for the call that changes nothing.
    for (const Case& c : cases) {
        const std::string name = std::string("trm/") + c.name;
#if defined(_WIN32)
        const double goal = 0;
#else
        const double goal = c.call == Call::GetLineInformation ? kUnchangedGoal : 0;
#endif
        addFloorRow({std::string(c.name) + " vs bare lock", name, "floor/bare lock", goal, ""});
    }
    for (const Case& c : cases) {
        if (c.call != Call::GetLineInformation && c.call != Call::SetReservation &&
            c.call != Call::OpenClosePair) {
            continue;
        }
        const std::string off = std::string("trm/") + c.name;
        const std::string on = off + " logging on";
        benchmark::RegisterBenchmark(on.c_str(), BM_Call, c.call, true);
        addFloorRow({std::string(c.name) + ", logging on vs off", on, off, 1.5, ""});
    }
    benchmark::RegisterBenchmark("floor/bare lock", BM_Floor, FloorKind::BareLock);
    benchmark::RegisterBenchmark("floor/read", BM_Floor, FloorKind::Read);
    benchmark::RegisterBenchmark("floor/write", BM_Floor, FloorKind::Write);
    benchmark::RegisterBenchmark("floor/write+paused", BM_Floor, FloorKind::WritePaused);
    benchmark::RegisterBenchmark("floor/write x2", BM_Floor, FloorKind::WriteTwice);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--hammer") == 0) return hammerChild(argv);
    Sandbox box;
    sandbox = &box;
    registerAll();
    // --with-hammer[=CALLS]: also the 4-process cases, CALLS calls per process.
    long hammerCalls = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--with-hammer") == 0) hammerCalls = 20000;
        if (std::strncmp(argv[i], "--with-hammer=", 14) == 0) hammerCalls = std::atol(argv[i] + 14);
    }
    if (hammerCalls > 0) {
        benchmark::RegisterBenchmark("hammer/4 processes SetReservation", BM_Hammer, true)
            ->Arg(hammerCalls)->Iterations(1)->UseRealTime();
        benchmark::RegisterBenchmark("hammer/4 processes floor", BM_Hammer, false)
            ->Arg(hammerCalls)->Iterations(1)->UseRealTime();
        const std::string suffix = "/" + std::to_string(hammerCalls) + "/iterations:1/real_time";
        talvern::bench::addFloorRow({"4 processes, aggregate time per call",
                                     "hammer/4 processes SetReservation" + suffix,
                                     "hammer/4 processes floor" + suffix, 1.0, "calls_per_s"});
    }
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
        if (std::strncmp(argv[i], "--with-hammer", 13) != 0) args.push_back(argv[i]);
    int n = static_cast<int>(args.size());
    return talvern::bench::runWithFloorTable(n, args.data());
}
