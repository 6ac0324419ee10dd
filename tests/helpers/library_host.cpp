// Test helper: a host program that loads one library beside it at run time and
// ends without unloading it, so the library sees the process end.
//   library_host BASENAME        (e.g. TALVERNCh)
#include <string>

#include "dynamic_library.h"
#include "test_support.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string library = talvern::test::sharedLibraryPath(argv[1]);
    talvern::platform::DynamicLibrary lib = talvern::platform::DynamicLibrary::load(library);
    if (!lib.isLoaded()) return 3;
    lib.keepLoaded();
    return 0;
}
