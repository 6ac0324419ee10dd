/*
 * Implements DynamicLibrary on Windows: load wraps LoadLibraryA, symbol wraps GetProcAddress, and
 * the destructor and move assignment release a held module with FreeLibrary. A moved-from object
 * is left with a null handle so only one owner frees the module, the same null handle that
 * keepLoaded relies on. Failures keep GetLastError's code, and the text is built from that number
 * alone.
 */
#include "dynamic_library.h"

#include <windows.h>

namespace talvern::platform {

std::string sharedLibraryFileName(const std::string& baseName) { return baseName + ".dll"; }

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(other.handle_), errorCode_(other.errorCode_), errorText_(std::move(other.errorText_)) {
    other.handle_ = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = other.handle_;
        errorCode_ = other.errorCode_;
        errorText_ = std::move(other.errorText_);
        other.handle_ = nullptr;
    }
    return *this;
}

DynamicLibrary DynamicLibrary::load(const std::string& path) {
    DynamicLibrary lib;
    lib.handle_ = LoadLibraryA(path.c_str());
    if (lib.handle_ == nullptr) {
        lib.errorCode_ = GetLastError();
        lib.errorText_ = "LoadLibrary error " + std::to_string(lib.errorCode_);
    }
    return lib;
}

void* DynamicLibrary::symbol(const char* name) {
    if (handle_ == nullptr) return nullptr;
    // GetProcAddress returns a function pointer type; it is cast to void* so callers cast it back
    // to their own function type.
    void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
    if (address == nullptr) {
        errorCode_ = GetLastError();
        errorText_ = "GetProcAddress error " + std::to_string(errorCode_);
    }
    return address;
}

}  // namespace talvern::platform
