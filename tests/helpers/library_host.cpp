// Test helper: a host program that loads one library beside it at run time and
// ends without unloading it, so the library sees the process end.
//   library_host BASENAME        (e.g. TALVERNCh)
#include <filesystem>
#include <string>

#include "dynamic_library.h"
#include "host_process.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir =
        std::filesystem::path(talvern::platform::hostExecutablePath().value_or("")).parent_path();
#if defined(_WIN32)
    const std::string library = (dir / (std::string(argv[1]) + ".dll")).string();
#else
    const std::string library = (dir / ("lib" + std::string(argv[1]) + ".so")).string();
#endif
    talvern::platform::DynamicLibrary lib = talvern::platform::DynamicLibrary::load(library);
    if (!lib.isLoaded()) return 3;
    lib.keepLoaded();
    return 0;
}
