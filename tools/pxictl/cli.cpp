#include "cli.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "TALVERNTriggerManager.h"
#include "host_process.h"

namespace pxictl {

namespace {

std::vector<Command>& table() {
    static std::vector<Command> all;
    return all;
}

}  // namespace

void addCommand(Command command) { table().push_back(std::move(command)); }
const std::vector<Command>& commands() { return table(); }

talvern::platform::DynamicLibrary loadSiblingLibrary(const std::string& baseName, std::string* path) {
    const std::filesystem::path self = talvern::platform::hostExecutablePath().value_or("");
#if defined(_WIN32)
    const std::string file = baseName + ".dll";
#else
    const std::string file = "lib" + baseName + ".so";
#endif
    *path = (self.parent_path() / file).string();
    return talvern::platform::DynamicLibrary::load(*path);
}

bool TriggerManager::load() {
    library_ = loadSiblingLibrary("TALVERNTriggerManager", &path_);
    if (!library_.isLoaded()) {
        std::cerr << "pxictl: cannot load the trigger manager " << path_ << ": " << library_.errorText() << "\n";
        return false;
    }
    return true;
}

void* TriggerManager::entry(const char* name) {
    void* address = library_.symbol(name);
    if (address == nullptr) std::cerr << "pxictl: " << path_ << " has no entry point " << name << "\n";
    return address;
}

std::string statusName(std::int32_t status) {
    switch (status) {
        case TRM_SUCCESS: return "TRM_SUCCESS";
        case TRM_ERROR_FAILED: return "TRM_ERROR_FAILED";
        case TRM_ERROR_UNSUPPORTED_ROUTE: return "TRM_ERROR_UNSUPPORTED_ROUTE";
        case TRM_ERROR_INVALID_PARAMETER: return "TRM_ERROR_INVALID_PARAMETER";
        case TRM_ERROR_LINE_NOT_RESERVED: return "TRM_ERROR_LINE_NOT_RESERVED";
        case TRM_ERROR_ALREADY_RESERVED: return "TRM_ERROR_ALREADY_RESERVED";
        case TRM_ERROR_CONFLICTING_ROUTE: return "TRM_ERROR_CONFLICTING_ROUTE";
        case TRM_ERROR_RESERVED_BY_OTHER_CLIENT: return "TRM_ERROR_RESERVED_BY_OTHER_CLIENT";
        case TRM_ERROR_SESSION_CLOSED: return "TRM_ERROR_SESSION_CLOSED";
        default: return "status " + std::to_string(status);
    }
}

int reportFailure(const std::string& what, std::int32_t status) {
    std::cerr << "pxictl: " << what << " failed: " << statusName(status) << " (" << status << ")\n";
    if (status == TRM_ERROR_FAILED) {
        std::cerr << "pxictl: the trigger manager's log says why (a lock or state file it refuses is named\n"
                     "        there; 'pxictl show' names a refused state file too)\n";
    }
    return 1;
}

int usageError(const std::string& verb, const std::string& message) {
    std::cerr << "pxictl: " << message << "\n"
              << "Try 'pxictl " << (verb.empty() ? "" : verb + " ") << "--help'.\n";
    return 2;
}

bool parseInt(const std::string& text, std::int32_t* value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end && !text.empty();
}

bool parseUnsigned(const std::string& text, std::uint32_t* value) {
    // A caller's -1 is a valid way to name session 4294967295.
    std::int32_t asSigned = 0;
    if (!text.empty() && text[0] == '-' && parseInt(text, &asSigned)) {
        *value = static_cast<std::uint32_t>(asSigned);
        return true;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end && !text.empty();
}

bool wantsHelp(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

bool takeFlag(std::vector<std::string>& args, const std::string& flag) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == flag) {
            args.erase(it);
            return true;
        }
    }
    return false;
}

bool takeOption(std::vector<std::string>& args, const std::string& option, std::string* value, bool* present) {
    *present = false;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == option) {
            if (it + 1 == args.end()) return false;
            *value = *(it + 1);
            *present = true;
            args.erase(it, it + 2);
            return true;
        }
        if (it->rfind(option + "=", 0) == 0) {
            *value = it->substr(option.size() + 1);
            *present = true;
            args.erase(it);
            return true;
        }
    }
    return true;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof(buf), "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace pxictl
