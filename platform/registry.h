// String values under HKEY_LOCAL_MACHINE.
//
// Windows: the registry itself. Linux: its file form, one file per value at
// RegistryRoot/<key with '\' as '/'>/<value name>, holding the string (one
// trailing newline ignored). On Linux a key or value name that would leave that
// tree (an empty, "." or ".." component, or a '/') is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvern::platform {

enum class RegistryStatus {
    Ok,
    NotFound,     // no such key or value, or the value is not a string
    InvalidName,  // the key or value name cannot be used (Linux: it would leave the tree)
    TooSmall,     // the buffer cannot hold the value and its NUL
    Failed,       // any other failure; the error code tells why
};

struct RegistryResult {
    RegistryStatus status = RegistryStatus::Failed;
    std::size_t bytes = 0;        // bytes the value needs, its NUL included (Ok and TooSmall)
    std::uint32_t errorCode = 0;  // operating-system error number of a failure
};

// Size query of the string value `name` under HKEY_LOCAL_MACHINE\`key`.
RegistryResult registryStringSize(const std::string& key, const std::string& name);

// Reads that value into `buffer` of `capacity` bytes, NUL-terminated. Nothing
// is written past `capacity`; when the value does not fit the status is
// TooSmall and the buffer's content is unspecified but terminated.
RegistryResult readRegistryString(const std::string& key, const std::string& name, char* buffer,
                                  std::size_t capacity);

// True when only trusted users can have written the value `name` under `key`
// (what decides which code a process loads must come from them). Linux: the
// value file and every directory from the registry root down to it are owned
// by root or this process's effective user, are not symbolic links, and are not
// writable by others (nor by the group, unless the group is root's). Windows:
// HKEY_LOCAL_MACHINE is writable only by administrators; always true.
// `*why` names the file or directory that failed and why.
bool registryValueIsTrusted(const std::string& key, const std::string& name, std::string* why);

// Creates the key (and its parents) and sets the string value. For tools and
// tests that register a system module; the libraries only read.
RegistryStatus writeRegistryString(const std::string& key, const std::string& name,
                                   const std::string& value);

// Deletes the key with all its subkeys and values; Ok also when it was absent.
RegistryStatus deleteRegistryKey(const std::string& key);

}  // namespace talvern::platform
