// Test helper: a client process of the real trigger manager library, loaded at
// run time like any host loads it.
//   reservation_client ROOT LIBRARY reserve LABEL BUS LINE [READY_FILE GO_FILE]
//     opens a session under LABEL, then (when given) creates READY_FILE and waits
//     for GO_FILE to exist, then reserves the line. Exit code: minus the status
//     of the reservation (0 = reserved, 7 = held by another client, ...).
//   reservation_client ROOT LIBRARY info LABEL BUS LINE
//     opens a session and prints "state=S owner=LABEL" for the line; exit code
//     minus the status.
// Exit codes 20 and above report a failure of the helper itself.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <talvern/trigger_manager.h>

#include "dynamic_library.h"
#include "test_support.h"

int main(int argc, char** argv) {
    if (argc != 7 && argc != 9) return 20;
    talvern::test::setRootOverride(argv[1]);
    auto library = talvern::platform::DynamicLibrary::load(argv[2]);
    if (!library.isLoaded()) return 21;
    auto open = reinterpret_cast<PXISA_ChassisTrig_OpenChassis_Fn>(library.symbol("PXISA_ChassisTrig_OpenChassis"));
    auto reserve =
        reinterpret_cast<PXISA_ChassisTrig_SetReservation_Fn>(library.symbol("PXISA_ChassisTrig_SetReservation"));
    auto info = reinterpret_cast<PXISA_ChassisTrig_GetLineInformation_Fn>(
        library.symbol("PXISA_ChassisTrig_GetLineInformation"));
    if (open == nullptr || reserve == nullptr || info == nullptr) return 22;

    const std::string verb = argv[3];
    const int bus = std::atoi(argv[5]);
    const int line = std::atoi(argv[6]);
    std::int32_t session = -1;
    if (open(1, argv[4], &session) != 0) return 23;

    if (verb == "reserve") {
        if (argc == 9) {
            if (std::FILE* f = std::fopen(argv[7], "wb")) std::fclose(f);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!std::filesystem::exists(argv[8])) {
                if (std::chrono::steady_clock::now() > deadline) return 24;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return -reserve(static_cast<std::uint32_t>(session), bus, line, 1);
    }
    if (verb == "info") {
        std::int32_t state = -1;
        char owner[256] = "";
        const std::int32_t status =
            info(static_cast<std::uint32_t>(session), bus, line, &state, nullptr, nullptr, owner);
        std::printf("state=%d owner=%s\n", static_cast<int>(state), owner);
        std::fflush(stdout);
        return -status;
    }
    return 25;
}
