/*
 * Implements the registry calls with the Win32 registry API under HKEY_LOCAL_MACHINE. Reads are
 * limited to REG_SZ through RegGetValueA's type flag, and the size query uses the same call with a
 * null buffer. Win32 errors go through fromError into statuses while the raw code is kept. The
 * trust check always passes.
 */
#include <windows.h>

#include "registry.h"

namespace talvern::platform {

namespace {

RegistryResult fromError(LONG error) {
    RegistryResult r;
    r.errorCode = static_cast<std::uint32_t>(error);
    // A missing key or value gives file or path not found, and a value of another type gives
    // ERROR_UNSUPPORTED_TYPE; all three become NotFound.
    r.status = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                error == ERROR_UNSUPPORTED_TYPE)
                   ? RegistryStatus::NotFound
                   : RegistryStatus::Failed;
    return r;
}

}  // namespace

RegistryResult registryStringSize(const std::string& key, const std::string& name) {
    DWORD bytes = 0;
    const LONG error = RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_SZ,
                                    nullptr, nullptr, &bytes);
    if (error != ERROR_SUCCESS) return fromError(error);
    return {RegistryStatus::Ok, bytes, 0};
}

RegistryResult readRegistryString(const std::string& key, const std::string& name, char* buffer,
                                  std::size_t capacity) {
    // Returns before calling the API, so nothing is written and bytes stays 0.
    if (capacity == 0) return {RegistryStatus::TooSmall, 0, 0};
    // RegGetValueA writes at most `bytes` and terminates what it returns.
    DWORD bytes = static_cast<DWORD>(capacity);
    const LONG error = RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_SZ,
                                    nullptr, buffer, &bytes);
    if (error == ERROR_MORE_DATA) {
        // On ERROR_MORE_DATA, bytes holds the size that is needed, and the last offered byte is
        // set so the buffer ends terminated.
        buffer[capacity - 1] = '\0';
        return {RegistryStatus::TooSmall, bytes, static_cast<std::uint32_t>(error)};
    }
    if (error != ERROR_SUCCESS) return fromError(error);
    return {RegistryStatus::Ok, bytes, 0};
}

RegistryStatus writeRegistryString(const std::string& key, const std::string& name,
                                   const std::string& value) {
    HKEY handle = nullptr;
    // RegCreateKeyExA also creates any missing parent keys; the handle is opened only for setting
    // values.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS) {
        return RegistryStatus::Failed;
    }
    const LONG error = RegSetValueExA(handle, name.c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(value.c_str()),
                                      static_cast<DWORD>(value.size() + 1));
    RegCloseKey(handle);
    return error == ERROR_SUCCESS ? RegistryStatus::Ok : RegistryStatus::Failed;
}

RegistryStatus deleteRegistryKey(const std::string& key) {
    const LONG error = RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
    // An absent key (ERROR_FILE_NOT_FOUND) also goes on to the second delete, so deleting a
    // missing key returns Ok.
    if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) {
        // Some implementations leave the emptied key behind; remove it too.
        const LONG e2 = RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        return (e2 == ERROR_SUCCESS || e2 == ERROR_FILE_NOT_FOUND) ? RegistryStatus::Ok
                                                                   : RegistryStatus::Failed;
    }
    return RegistryStatus::Failed;
}

// The parameters go unused and the answer is always true.
bool registryValueIsTrusted(const std::string&, const std::string&, std::string*) { return true; }

}  // namespace talvern::platform
