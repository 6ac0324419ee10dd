// Test helper: one thread makes calls that rebuild the state (the cache file is
// removed before each, so the call loads the system module while it holds the
// global mutex) while the main thread starts and ends threads all the time.
//   thread_churn ROUNDS
// Exits 0 when every call succeeded; a process that hangs never exits.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <talvern/trigger_manager.h>

#include "dynamic_library.h"
#include "files.h"
#include "test_support.h"
#include "paths.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string library = talvern::test::sharedLibraryPath("TALVERNTriggerManager");
    auto lib = talvern::platform::DynamicLibrary::load(library);
    auto open = reinterpret_cast<PXISA_ChassisTrig_OpenChassis_Fn>(lib.symbol("PXISA_ChassisTrig_OpenChassis"));
    if (open == nullptr) return 3;
    const int rounds = std::atoi(argv[1]);
    const std::string cache = talvern::platform::fixedPath(talvern::platform::FixedPath::TriggerCache);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread caller([&] {
        for (int i = 0; i < rounds; ++i) {
            talvern::platform::deleteFile(cache);
            std::int32_t id = -1;
            if (open(1, "churn", &id) != 0) ++failures;
        }
        done = true;
    });
    while (!done) std::thread([] {}).join();
    caller.join();
    return failures == 0 ? 0 : 1;
}
