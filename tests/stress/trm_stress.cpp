// Crash stress of the trigger manager: worker processes load the real library
// and do random opens, reservations, routes and closes against one sandbox with
// the simulated system module, while this program kills some of them at random
// moments (SIGKILL / TerminateProcess). After every round, with no worker left
// running and after one call of its own (what the next caller finds), it
// checks what a crash must never leave behind:
//   - the cache file holds a valid image (the library's own image check);
//   - every open session and every reserved line belongs to a registered client;
//   - the bridge shadows in the image equal the simulated registers;
//   - every line that a bridge drives is recorded as a route, and every
//     recorded route is driven by its bridge;
//   - no call waited more than a second after a holder of the lock died.
//
//   trm_stress [--workers N] [--rounds R] [--ops K] [--kill-percent P]
//              [--seed S] [--write-delay-us U]
// Every worker does K calls per round unless it is killed first. Even workers
// route single hops (SetRoute, ClearRoute); odd workers connect across several
// bridges (TALVERN_ChassisTrig_Connect, TALVERN_ChassisTrig_Disconnect). --write-delay-us
// makes the simulated module pause up to U microseconds after each register
// write (TALVERN_SIM_WRITE_DELAY_US), widening the moment between the register
// writes and the state write so that kills land there often. Exits 0 when every
// check held, 1 when one failed, 2 for a usage or set-up error.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TALVERNTriggerManager.h"
#include "dynamic_library.h"
#include "files.h"
#include "host_process.h"
#include "paths.h"
#include "smbus_device.h"
#include "test_support.h"
#include "trigger_manager_state.h"

namespace {

using talvern::trm::TriggerManagerState;
using Clock = std::chrono::steady_clock;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// ---- worker ---------------------------------------------------------------------

struct Api {
    PXISA_ChassisTrig_OpenChassis_Fn open = nullptr;
    PXISA_ChassisTrig_CloseChassis_Fn close = nullptr;
    PXISA_ChassisTrig_SetReservation_Fn reserve = nullptr;
    PXISA_ChassisTrig_GetLineInformation_Fn lineInfo = nullptr;
    PXISA_ChassisTrig_SetRoute_Fn route = nullptr;
    PXISA_ChassisTrig_ClearRoute_Fn clearRoute = nullptr;
    PXISA_ChassisTrig_ClearAllRoutesAndReservations_Fn clearAll = nullptr;
    TALVERN_ChassisTrig_Connect_Fn connect = nullptr;
    TALVERN_ChassisTrig_Disconnect_Fn disconnect = nullptr;
};

std::string libraryBeside(const char* base) { return talvern::test::sharedLibraryPath(base); }

// The buses of the sample system description and the bridges between them.
constexpr int kFirstBus = 1;
constexpr int kLastBus = 3;
const char* const kLabels[] = {"alpha", "beta", "gamma", "delta"};

// Writes "<start ns> <end ns> <call> <status>" for every call it finishes, so
// that the parent can tell how long each call waited after a kill and what the
// calls achieved (o open, c close, r reserve, f release, R route, C clear route,
// N connect, D disconnect, A clear all, i line information).
int runWorker(std::uint32_t seed, int ops, const std::string& timingPath, bool connects) {
    auto lib = talvern::platform::DynamicLibrary::load(libraryBeside("TALVERNTriggerManager"));
    if (!lib.isLoaded()) {
        std::cerr << "worker: cannot load the trigger manager: " << lib.errorText() << "\n";
        return 2;
    }
    Api api;
    api.open = reinterpret_cast<decltype(api.open)>(lib.symbol("PXISA_ChassisTrig_OpenChassis"));
    api.close = reinterpret_cast<decltype(api.close)>(lib.symbol("PXISA_ChassisTrig_CloseChassis"));
    api.reserve =
        reinterpret_cast<decltype(api.reserve)>(lib.symbol("PXISA_ChassisTrig_SetReservation"));
    api.lineInfo = reinterpret_cast<decltype(api.lineInfo)>(
        lib.symbol("PXISA_ChassisTrig_GetLineInformation"));
    api.route = reinterpret_cast<decltype(api.route)>(lib.symbol("PXISA_ChassisTrig_SetRoute"));
    api.clearRoute =
        reinterpret_cast<decltype(api.clearRoute)>(lib.symbol("PXISA_ChassisTrig_ClearRoute"));
    api.clearAll = reinterpret_cast<decltype(api.clearAll)>(
        lib.symbol("PXISA_ChassisTrig_ClearAllRoutesAndReservations"));
    api.connect = reinterpret_cast<decltype(api.connect)>(lib.symbol("TALVERN_ChassisTrig_Connect"));
    api.disconnect = reinterpret_cast<decltype(api.disconnect)>(lib.symbol("TALVERN_ChassisTrig_Disconnect"));
    if (!api.open || !api.close || !api.reserve || !api.lineInfo || !api.route ||
        !api.clearRoute || !api.clearAll || !api.connect || !api.disconnect) {
        std::cerr << "worker: an entry point is missing\n";
        return 2;
    }
    std::FILE* timing = std::fopen(timingPath.c_str(), "a");
    if (timing == nullptr) return 2;

    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::int32_t> sessions;
    struct Held {
        std::int32_t session, bus, line;
    };
    std::vector<Held> held;  // lines this worker reserved, for routes into them

    for (int i = 0; i < ops; ++i) {
        const int op = pick(0, 99);
        const std::int64_t start = nowNs();
        char kind = 'o';
        std::int32_t status = 0;
        if (sessions.empty() || op < 8) {
            std::int32_t id = -1;
            status = api.open(1, kLabels[pick(0, 3)], &id);
            if (status == TRM_SUCCESS) sessions.push_back(id);
        } else {
            const std::int32_t s = sessions[pick(0, static_cast<int>(sessions.size()) - 1)];
            const int bus = pick(kFirstBus, kLastBus), line = pick(0, 7);
            if (op < 12) {
                kind = 'c';
                status = api.close(s);
                sessions.erase(std::find(sessions.begin(), sessions.end(), s));
            } else if (op < 14) {
                // Somebody else's session, perhaps one a killed process left open.
                kind = 'c';
                status = api.close(static_cast<std::uint32_t>(pick(0, 1023)));
            } else if (op < 38) {
                kind = 'r';
                status = api.reserve(s, bus, line, 1);
                if (status == TRM_SUCCESS) held.push_back({s, bus, line});
            } else if (op < 46) {
                kind = 'f';
                status = api.reserve(s, bus, line, 0);
            } else if (op < 76 && connects) {
                // Mostly into a line this worker holds, from any other bus.
                Held h{s, bus, line};
                if (!held.empty() && pick(0, 3) != 0) h = held[pick(0, static_cast<int>(held.size()) - 1)];
                int source = pick(kFirstBus, kLastBus - 1);
                if (source >= h.bus) ++source;
                TALVERN_TriggerHop hops[TALVERN_TRIG_MAX_HOPS];
                std::int32_t count = 0;
                kind = 'N';
                status = api.connect(h.session, source, pick(0, 3) != 0 ? h.line : pick(0, 7), h.bus, h.line,
                                     hops, TALVERN_TRIG_MAX_HOPS, &count);
            } else if (op < 90 && connects) {
                Held h{s, bus, line};
                if (!held.empty() && pick(0, 1) != 0) h = held[pick(0, static_cast<int>(held.size()) - 1)];
                kind = 'D';
                status = api.disconnect(h.session, h.bus, h.line);
            } else if (op < 76) {
                // Mostly into a line this worker holds, from a neighbouring bus.
                Held h{s, bus, line};
                if (!held.empty() && pick(0, 3) != 0) h = held[pick(0, static_cast<int>(held.size()) - 1)];
                const int source = h.bus == kFirstBus   ? h.bus + 1
                                   : h.bus == kLastBus ? h.bus - 1
                                                       : h.bus + (pick(0, 1) ? 1 : -1);
                kind = 'R';
                // The sample's line maps mostly join equal line numbers.
                const int sourceLine = pick(0, 3) != 0 ? h.line : pick(0, 7);
                status = api.route(h.session, source, sourceLine, h.bus, h.line);
            } else if (op < 90) {
                Held h{s, bus, line};
                if (!held.empty() && pick(0, 1) != 0) h = held[pick(0, static_cast<int>(held.size()) - 1)];
                kind = 'C';
                status = api.clearRoute(h.session, h.bus, h.line);
            } else if (op < 94) {
                kind = 'A';
                status = api.clearAll(s);
            } else {
                std::int32_t state = 0, sb = 0, sl = 0;
                char owner[256];
                kind = 'i';
                status = api.lineInfo(s, bus, line, &state, &sb, &sl, owner);
            }
        }
        std::fprintf(timing, "%lld %lld %c %d\n", static_cast<long long>(start),
                     static_cast<long long>(nowNs()), kind, static_cast<int>(status));
        std::fflush(timing);
        if (held.size() > 64) held.erase(held.begin(), held.begin() + 32);
    }
    std::fclose(timing);
    for (std::int32_t s : sessions) api.close(s);
    return 0;
}

// ---- checks -----------------------------------------------------------------------

struct Totals {
    int rounds = 0;
    int workers = 0;
    int killed = 0;
    long long calls = 0;
    std::int64_t longestWaitAfterDeathNs = 0;
    std::map<char, std::pair<long long, long long>> byKind;  // call -> (made, succeeded)
    int failedRounds = 0;
    std::map<std::string, int> failures;  // check -> rounds it failed in
};

bool readImage(TriggerManagerState* s) {
    std::string bytes;
    if (!talvern::test::readFile(
            talvern::platform::fixedPath(talvern::platform::FixedPath::TriggerCache), &bytes) ||
        bytes.size() != talvern::trm::kStateSize) {
        return false;
    }
    std::memcpy(s, bytes.data(), talvern::trm::kStateSize);
    return true;
}

// Every failed check of the state as it is now, one line each ("check: detail").
std::vector<std::string> checkState() {
    using namespace talvern::trm;
    std::vector<std::string> problems;
    auto s = std::make_unique<TriggerManagerState>();
    if (!readImage(s.get())) return {"state file: missing or not " + std::to_string(kStateSize) + " bytes"};
    if (!isStateWellFormed(*s)) return {"state file: fails the image check"};

    auto registered = [&](std::int32_t client) { return s->clients[client].label[0] != '\0'; };
    for (int i = 0; i < kSessionCount; ++i) {
        if (s->sessions[i].inUse && !registered(s->sessions[i].client))
            problems.push_back("owners: session " + std::to_string(i) + " has empty client slot " +
                               std::to_string(s->sessions[i].client));
    }
    for (int b = 0; b < kBusCount; ++b) {
        for (int l = 0; l < kLinesPerBus; ++l) {
            const TriggerLineEntry& e = s->buses[b].lines[l];
            if (e.reserved && !registered(e.owner))
                problems.push_back("owners: bus " + std::to_string(b) + " line " +
                                   std::to_string(l) + " reserved by empty client slot " +
                                   std::to_string(e.owner));
        }
    }

    talvern::sim::DeviceState d;
    if (!talvern::sim::loadDevice(&d)) return {"device: cannot read the simulated registers"};
    for (int k = 1; k <= kShadowedBridges; ++k) {
        const int enable = d.registers[0x33 + 2 * k], direction = d.registers[0x34 + 2 * k];
        const int shadowEnable = static_cast<std::uint8_t>(s->bridgeEnable[k - 1]);
        const int shadowDirection = static_cast<std::uint8_t>(s->bridgeDirection[k - 1]);
        if (enable != shadowEnable || direction != shadowDirection) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "shadows: bridge %d enable 0x%02X direction 0x%02X in the state, "
                          "0x%02X 0x%02X in the registers",
                          k, shadowEnable, shadowDirection, enable, direction);
            problems.push_back(text);
        }
        // Bridge k joins buses k and k+1; direction bit 1 drives bus k from k+1.
        for (int line = 0; line < 8; ++line) {
            // A recorded route over this bridge that it does not drive.
            for (int dest : {k, k + 1}) {
                const int source = dest == k ? k + 1 : k;
                const TriggerLineEntry& e = s->buses[dest].lines[line];
                const bool driven = (enable & (1 << line)) != 0 && ((direction & (1 << line)) != 0) == (dest == k);
                if (e.routed && e.routeSourceBus == source && !driven) {
                    problems.push_back("recorded routes: bus " + std::to_string(dest) + " line " +
                                       std::to_string(line) + " recorded from bus " + std::to_string(source) +
                                       ", bridge " + std::to_string(k) + " does not drive it");
                }
            }
            if (!(enable & (1 << line))) continue;
            const bool down = (direction & (1 << line)) != 0;
            const int source = down ? k + 1 : k, dest = down ? k : k + 1;
            const TriggerLineEntry& e = s->buses[dest].lines[line];
            if (!e.routed || e.routeSourceBus != source) {
                problems.push_back("bridge lines: bridge " + std::to_string(k) + " drives bus " +
                                   std::to_string(dest) + " line " + std::to_string(line) +
                                   " from bus " + std::to_string(source) +
                                   " with no route recorded");
            }
        }
    }
    return problems;
}

struct Call {
    std::int64_t start, end;
    char kind;
    int status;
};

std::vector<Call> readTimings(const std::string& path) {
    std::vector<Call> calls;
    std::ifstream in(path);
    long long a = 0, b = 0;
    char kind = 0;
    int status = 0;
    while (in >> a >> b >> kind >> status) calls.push_back({a, b, kind, status});
    return calls;
}

// The longest time any call went on after a process died while it was waiting.
std::int64_t longestWaitAfterDeath(const std::vector<Call>& calls,
                                   const std::vector<std::int64_t>& deaths) {
    std::int64_t longest = 0;
    for (const Call& c : calls) {
        for (std::int64_t d : deaths) {
            if (d > c.start && d < c.end) longest = std::max(longest, c.end - d);
        }
    }
    return longest;
}

// ---- parent -----------------------------------------------------------------------

struct Options {
    int workers = 4;
    int rounds = 10;
    int ops = 60;
    int killPercent = 50;
    std::uint32_t seed = 1;
    int writeDelayUs = 2000;
};

int usage() {
    std::cerr << "usage: trm_stress [--workers N] [--rounds R] [--ops K] [--kill-percent P]\n"
                 "                  [--seed S] [--write-delay-us U]\n";
    return 2;
}

bool setUp(const std::string& vendor, const std::string& model) {
    namespace fs = std::filesystem;
    using talvern::platform::FixedPath;
    using talvern::platform::fixedPath;
    const std::string pxisys = fixedPath(FixedPath::SystemDescription);
    const std::string pxiesys = fixedPath(FixedPath::ExpressSystemDescription);
    std::error_code ec;
    fs::create_directories(fs::path(pxisys).parent_path(), ec);
    fs::create_directories(fs::path(pxiesys).parent_path(), ec);
    fs::create_directories(fs::path(fixedPath(FixedPath::TriggerCache)).parent_path(), ec);
    fs::create_directories(fixedPath(FixedPath::LockDir), ec);
    std::string sample;
    const fs::path dir = fs::path(talvern::test::programPath("trm_stress")).parent_path();
    if (!talvern::test::readFile((dir / "samples" / "pxisys.ini").string(), &sample) ||
        !talvern::test::writeFile(pxisys, sample) ||
        !talvern::test::writeFile(pxiesys,
                                  talvern::sim::expressSystemDescription(vendor, model, "sim:smbus0")) ||
        !talvern::sim::registerSystemModule(vendor, model, libraryBeside("TALVERNSimSystemModule"))) {
        return false;
    }
    return talvern::sim::resetDevice(4);
}

int runParent(const Options& o) {
    talvern::test::SandboxRoot root;
    // Under Wine the registry outlives the sandbox: a vendor of this run's own.
    const std::string unique = std::filesystem::path(root.path()).filename().string();
    const std::string vendor = "S" + unique.substr(unique.rfind('-') + 1);
    const std::string model = "Stress SM";
    if (!setUp(vendor, model)) {
        std::cerr << "trm_stress: cannot set up the sandbox " << root.path() << "\n";
        talvern::sim::unregisterSystemModule(vendor);
        return 2;
    }
    if (o.writeDelayUs > 0)
        talvern::test::setEnv("TALVERN_SIM_WRITE_DELAY_US", std::to_string(o.writeDelayUs));

    auto lib = talvern::platform::DynamicLibrary::load(libraryBeside("TALVERNTriggerManager"));
    const auto open = reinterpret_cast<PXISA_ChassisTrig_OpenChassis_Fn>(
        lib.symbol("PXISA_ChassisTrig_OpenChassis"));
    const auto close = reinterpret_cast<PXISA_ChassisTrig_CloseChassis_Fn>(
        lib.symbol("PXISA_ChassisTrig_CloseChassis"));
    if (open == nullptr || close == nullptr) {
        std::cerr << "trm_stress: cannot load the trigger manager: " << lib.errorText() << "\n";
        talvern::sim::unregisterSystemModule(vendor);
        return 2;
    }
    const std::string self = talvern::test::programPath("trm_stress");
    std::mt19937 rng(o.seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Totals t;
    const auto began = Clock::now();
    std::int64_t typicalRunNs = 100'000'000;
    for (int round = 0; round < o.rounds; ++round) {
        std::vector<talvern::test::ChildProcess> children;
        std::vector<std::string> timings;
        std::vector<bool> alive;
        for (int w = 0; w < o.workers; ++w) {
            timings.push_back(root.under("timing-" + std::to_string(round) + "-" + std::to_string(w) + ".txt"));
            children.push_back(talvern::test::ChildProcess::start(
                self, {"--worker", std::to_string(rng()), std::to_string(o.ops), timings.back(),
                       w % 2 == 1 ? "connect" : "route"}));
            alive.push_back(true);
        }
        t.workers += o.workers;
        std::vector<std::int64_t> deaths;
        int workerFailures = 0;
        // Each worker is doomed with the given chance, at a random moment of
        // the time a whole run took so far.
        const std::int64_t roundStart = nowNs();
        std::vector<std::int64_t> killAt;
        for (int w = 0; w < o.workers; ++w) {
            killAt.push_back(pick(0, 99) < o.killPercent
                                 ? roundStart + std::uniform_int_distribution<std::int64_t>(
                                                    0, typicalRunNs)(rng)
                                 : INT64_MAX);
        }
        for (;;) {
            bool any = false;
            for (int w = 0; w < o.workers; ++w) {
                if (!alive[w]) continue;
                if (!children[w].isRunning()) {
                    alive[w] = false;
                    if (children[w].wait() != 0) ++workerFailures;
                    // Runs that ended by themselves tell how long one takes.
                    typicalRunNs = (typicalRunNs * 3 + (nowNs() - roundStart)) / 4;
                    continue;
                }
                any = true;
                if (nowNs() >= killAt[w]) {
                    children[w].kill();
                    deaths.push_back(nowNs());
                    alive[w] = false;
                    ++t.killed;
                }
            }
            if (!any) break;
            std::this_thread::sleep_for(std::chrono::microseconds(pick(50, 1000)));
        }

        // The checks look at what the next caller finds: one call first, made
        // when no worker is left (it takes over the lock of any that died).
        std::int32_t id = -1;
        if (open(1, "stress-check", &id) == TRM_SUCCESS) close(static_cast<std::uint32_t>(id));
        std::vector<std::string> problems = checkState();
        if (workerFailures > 0)
            problems.push_back("workers: " + std::to_string(workerFailures) + " ended with an error");
        for (const std::string& path : timings) {
            const std::vector<Call> calls = readTimings(path);
            t.calls += static_cast<long long>(calls.size());
            for (const Call& c : calls) {
                ++t.byKind[c.kind].first;
                if (c.status == TRM_SUCCESS) ++t.byKind[c.kind].second;
            }
            const std::int64_t wait = longestWaitAfterDeath(calls, deaths);
            t.longestWaitAfterDeathNs = std::max(t.longestWaitAfterDeathNs, wait);
            if (wait > 1'000'000'000)
                problems.push_back("waits: a call went on " + std::to_string(wait / 1'000'000) +
                                   " ms after a process died");
            talvern::platform::deleteFile(path);
        }
        ++t.rounds;
        if (!problems.empty()) {
            ++t.failedRounds;
            std::map<std::string, bool> seen;
            for (const std::string& p : problems) {
                const std::string check = p.substr(0, p.find(':'));
                if (!seen[check]) ++t.failures[check];
                seen[check] = true;
                if (t.failures[check] <= 3 && !seen[p]) std::cerr << "round " << round << ": " << p << "\n";
                seen[p] = true;
            }
        }
        talvern::sim::clearJournal();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    talvern::sim::unregisterSystemModule(vendor);

    std::printf("trm_stress: %d rounds, %d workers x %d calls, %d killed, %lld calls finished, "
                "%.1f s\n",
                t.rounds, o.workers, o.ops, t.killed, t.calls, seconds);
    std::printf("calls (succeeded/made):");
    for (const auto& [kind, counts] : t.byKind) std::printf(" %c %lld/%lld", kind, counts.second, counts.first);
    std::printf("\n");
    std::printf("longest call after a process died: %.1f ms\n",
                static_cast<double>(t.longestWaitAfterDeathNs) / 1e6);
    for (const char* check :
         {"state file", "owners", "shadows", "bridge lines", "recorded routes", "waits", "workers", "device"}) {
        const auto it = t.failures.find(check);
        std::printf("check %-15s %s\n", check,
                    it == t.failures.end() ? "held in every round"
                                           : ("FAILED in " + std::to_string(it->second) + " rounds").c_str());
    }
    return t.failedRounds == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "--worker")
        return runWorker(static_cast<std::uint32_t>(std::stoul(args[1])), std::stoi(args[2]), args[3],
                         args[4] == "connect");
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) return usage();
        const int v = std::atoi(args[++i].c_str());
        if (a == "--workers") o.workers = v;
        else if (a == "--rounds") o.rounds = v;
        else if (a == "--ops") o.ops = v;
        else if (a == "--kill-percent") o.killPercent = v;
        else if (a == "--seed") o.seed = static_cast<std::uint32_t>(v);
        else if (a == "--write-delay-us") o.writeDelayUs = v;
        else return usage();
    }
    if (o.workers < 1 || o.rounds < 1 || o.ops < 1) return usage();
    return runParent(o);
}
