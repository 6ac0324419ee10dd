// Test helper: a host program that loads the trigger manager beside it and
// opens sessions.   trm_worker LABEL COUNT
// Exits 0 when every open succeeded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <talvern/trigger_manager.h>

#include "dynamic_library.h"
#include "test_support.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string library = talvern::test::sharedLibraryPath("TALVERNTriggerManager");
    auto lib = talvern::platform::DynamicLibrary::load(library);
    auto open = reinterpret_cast<PXISA_ChassisTrig_OpenChassis_Fn>(lib.symbol("PXISA_ChassisTrig_OpenChassis"));
    if (open == nullptr) return 3;
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        std::int32_t id = -1;
        if (open(1, argv[1], &id) != 0) return 1;
    }
    return 0;
}
