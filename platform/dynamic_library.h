// A shared library loaded at run time by path.
#pragma once

#include <cstdint>
#include <string>

namespace talvern::platform {

// The file name of the shared library `baseName` on this platform:
// "lib<baseName>.so" on Linux, "<baseName>.dll" on Windows.
std::string sharedLibraryFileName(const std::string& baseName);

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // Loads `path` with the platform's default search rules. On failure
    // isLoaded() is false and errorCode()/errorText() say why.
    static DynamicLibrary load(const std::string& path);

    bool isLoaded() const { return handle_ != nullptr; }
    // Address of the exported `name`, or null (errorCode() then says why).
    void* symbol(const char* name);
    // Leaves the library loaded when this owner goes away.
    void keepLoaded() { handle_ = nullptr; }

    std::uint32_t errorCode() const { return errorCode_; }
    const std::string& errorText() const { return errorText_; }

private:
    void* handle_ = nullptr;
    std::uint32_t errorCode_ = 0;
    std::string errorText_;
};

}  // namespace talvern::platform
