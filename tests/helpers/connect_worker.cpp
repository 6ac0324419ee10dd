// Test helper: a host program that connects two trigger lines through the
// trigger manager beside it once a start file appears.
//   connect_worker START_FILE SESSION SRCBUS SRCLINE DSTBUS DSTLINE
// Exits with the negated status code (0 on success, 6 for
// TRM_ERROR_CONFLICTING_ROUTE), or 100 and up when it could not make the call.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "TALVERNTriggerManager.h"
#include "dynamic_library.h"
#include "test_support.h"

int main(int argc, char** argv) {
    if (argc != 7) return 100;
    const std::string library = talvern::test::sharedLibraryPath("TALVERNTriggerManager");
    auto lib = talvern::platform::DynamicLibrary::load(library);
    auto connect = reinterpret_cast<TALVERN_ChassisTrig_Connect_Fn>(lib.symbol("TALVERN_ChassisTrig_Connect"));
    if (connect == nullptr) return 101;
    for (int i = 0; i < 3000 && !std::filesystem::exists(argv[1]); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    TALVERN_TriggerHop hops[TALVERN_TRIG_MAX_HOPS];
    std::int32_t count = 0;
    const std::int32_t status =
        connect(static_cast<std::uint32_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                std::atoi(argv[5]), std::atoi(argv[6]), hops, TALVERN_TRIG_MAX_HOPS, &count);
    return -status;
}
