// pxictl --version: pxictl's own version and the version of each library it
// would load, as the library file declares it (the Linux file name behind the
// soname; the product version of the Windows version resource).
#include <filesystem>
#include <iostream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#include <vector>
#endif

#include <talvern/version.h>

#include "cli.h"
#include "git_revision.h"

namespace pxictl {

namespace {

// "1.0.0" from ".../libTALVERNTriggerManager.so.1.0.0" or the DLL's resource;
// empty when the file declares none.
std::string declaredVersion(const std::string& path) {
#if defined(_WIN32)
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return "";
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return "";
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) {
        return "";
    }
    // The product version: the SDK version the library ships in (a driver's
    // file version may count on its own).
    return std::to_string(HIWORD(info->dwProductVersionMS)) + "." +
           std::to_string(LOWORD(info->dwProductVersionMS)) + "." +
           std::to_string(HIWORD(info->dwProductVersionLS));
#else
    std::error_code ec;
    const std::string name = std::filesystem::canonical(path, ec).filename().string();
    const std::size_t so = name.find(".so.");
    return ec || so == std::string::npos ? "" : name.substr(so + 4);
#endif
}

}  // namespace

int printVersions() {
    std::cout << "pxictl " << TALVERN_VERSION_STRING << " (" << TALVERN_GIT_REVISION << ")\n";
    int missing = 0;
    for (const char* library : {"TALVERNTriggerManager", "TALVERNChDrSw", "TALVERNCh8s", "TALVERNCh"}) {
        std::string path;
        const talvern::platform::DynamicLibrary loaded = loadSiblingLibrary(library, &path);
        if (!loaded.isLoaded()) {
            std::cout << library << ": not found (" << path << ")\n";
            ++missing;
            continue;
        }
        const std::string version = declaredVersion(path);
        std::cout << library << " " << (version.empty() ? "(no version declared)" : version) << ": " << path << "\n";
    }
    return missing == 0 ? 0 : 1;
}

}  // namespace pxictl
