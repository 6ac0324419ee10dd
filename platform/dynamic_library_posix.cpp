#include "dynamic_library.h"

#include <dlfcn.h>

#include <cerrno>

namespace talvern::platform {

std::string sharedLibraryFileName(const std::string& baseName) { return "lib" + baseName + ".so"; }

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(other.handle_), errorCode_(other.errorCode_), errorText_(std::move(other.errorText_)) {
    other.handle_ = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::dlclose(handle_);
        handle_ = other.handle_;
        errorCode_ = other.errorCode_;
        errorText_ = std::move(other.errorText_);
        other.handle_ = nullptr;
    }
    return *this;
}

DynamicLibrary DynamicLibrary::load(const std::string& path) {
    DynamicLibrary lib;
    if (path.empty()) {
        // dlopen("") would hand back the main program; an empty path names nothing.
        lib.errorCode_ = ENOENT;
        lib.errorText_ = "empty library path";
        return lib;
    }
    errno = 0;
    lib.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle_ == nullptr) {
        // dlopen reports through dlerror(); errno usually holds the cause of a
        // missing or unreadable file, and stands in for the error number.
        lib.errorCode_ = static_cast<std::uint32_t>(errno);
        const char* text = ::dlerror();
        lib.errorText_ = text != nullptr ? text : "dlopen failed";
    }
    return lib;
}

void* DynamicLibrary::symbol(const char* name) {
    if (handle_ == nullptr) return nullptr;
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (address == nullptr) {
        errorCode_ = static_cast<std::uint32_t>(errno);
        const char* text = ::dlerror();
        errorText_ = text != nullptr ? text : "symbol not found";
    }
    return address;
}

}  // namespace talvern::platform
