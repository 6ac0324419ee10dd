/*
 * Holds the shared runtime of the pxictl verbs: a process-wide verb table filled by static
 * registrations, a search that loads a library from beside the executable or the installed layout,
 * and a wrapper that resolves trigger manager entry points by name. readTriggerState chains these
 * steps (load, resolve, call) and hands a failed status to reportFailure, which prints why on
 * stderr and yields exit code 1. The argument helpers parse integers only when the whole text is a
 * number, and remove flags and options from the argument vector in place. jsonString quotes text
 * for JSON output.
 */
#include "cli.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

#include "host_process.h"
#include "shared_file.h"

namespace pxictl {

namespace {

std::vector<Command>& table() {
    // A function-local static is built on first use, so registrations running in other files'
    // static initialisers find it ready whatever the initialisation order.
    static std::vector<Command> all;
    return all;
}

}  // namespace

void addCommand(Command command) { table().push_back(std::move(command)); }
const std::vector<Command>& commands() { return table(); }

talvern::platform::DynamicLibrary loadSiblingLibrary(const std::string& baseName, std::string* path) {
    // An unknown executable path becomes empty, and the candidates then become relative paths.
    const std::filesystem::path self = talvern::platform::hostExecutablePath().value_or("");
#if defined(_WIN32)
    const std::string file = baseName + ".dll";
#else
    // The soname: what an installation without the development files has.
    const std::string file = "lib" + baseName + ".so." + std::to_string(TALVERN_VERSION_MAJOR);
#endif
    // Beside pxictl (a build tree, a Windows installation), else in the
    // installed layout's library directory, else (Linux) wherever the dynamic
    // linker finds the soname (a system installation).
    const std::filesystem::path beside = self.parent_path() / file;
    std::error_code ec;
    std::vector<std::filesystem::path> candidates = {beside, self.parent_path().parent_path() / "lib" / file};
#if defined(TALVERN_INSTALL_LIBDIR)
    candidates.push_back(self.parent_path().parent_path() / TALVERN_INSTALL_LIBDIR / file);
#endif
    for (const auto& candidate : candidates) {
        // A filesystem error counts as not found. The first candidate that exists is loaded and
        // returned even if that load fails; later candidates are not tried.
        if (std::filesystem::exists(candidate, ec)) {
            *path = candidate.string();
            return talvern::platform::DynamicLibrary::load(*path);
        }
    }
#if !defined(_WIN32)
    // This is the last resort on Linux: the bare soname, resolved by the dynamic linker's own
    // search.
    talvern::platform::DynamicLibrary bySoname = talvern::platform::DynamicLibrary::load(file);
    if (bySoname.isLoaded()) {
        *path = file;
        return bySoname;
    }
#endif
    *path = beside.string();
    // When nothing was found, loading the beside path anyway gives a failed library whose error
    // text and path name the first place searched.
    return talvern::platform::DynamicLibrary::load(*path);
}

bool TriggerManager::load() {
    // Each call replaces library_ and path_, so the entry points resolved afterwards come from
    // this load.
    library_ = loadSiblingLibrary("TALVERNTriggerManager", &path_);
    if (!library_.isLoaded()) {
        std::cerr << "pxictl: cannot load the trigger manager " << path_ << ": " << library_.errorText() << "\n";
        return false;
    }
    return true;
}

void* TriggerManager::address(const char* name) {
    void* address = library_.symbol(name);
    // Only the failure is printed. entry() returns the null result to the caller.
    if (address == nullptr) std::cerr << "pxictl: " << path_ << " has no entry point " << name << "\n";
    return address;
}

std::unique_ptr<TALVERN_TriggerState> readTriggerState(const std::string& verb, int* exitCode) {
    *exitCode = 1;
    TriggerManager trm;
    if (!trm.load()) return nullptr;
    auto getState = trm.entry<TALVERN_ChassisTrig_GetState_Fn>("TALVERN_ChassisTrig_GetState");
    if (getState == nullptr) return nullptr;
    auto s = std::make_unique<TALVERN_TriggerState>();
    s->size = sizeof(TALVERN_TriggerState);
    const std::int32_t status = getState(s.get());
    if (status != TRM_SUCCESS) {
        *exitCode = reportFailure(verb, status);
        return nullptr;
    }
    *exitCode = 0;
    return s;
}

std::string clientLabel(const TALVERN_TriggerState& s, std::int32_t client) {
    // This covers negative indexes and those past the last slot, such as an unowned line's owner
    // of -1.
    if (client < 0 || client >= TALVERN_TRIG_CLIENT_COUNT) return "?";
    return s.clientLabels[client];
}

std::string statusName(std::int32_t status) {
    const char* name = TALVERN_StatusName(status);
    // A status the library cannot name falls back to "status N".
    return name != nullptr ? name : "status " + std::to_string(status);
}

int reportFailure(const std::string& what, std::int32_t status) {
    std::cerr << "pxictl: " << what << " failed: " << statusName(status) << " (" << status << ")\n";
    // For a generic failure, the group membership, state directory and lock directory are checked
    // in that order, and only the first problem found is printed. Otherwise the message points to
    // the log.
    if (status == TRM_ERROR_FAILED) {
        // The library's own words for a user or directory it refuses.
        using talvern::platform::SharedDirectory;
        std::string why = talvern::platform::groupMembershipProblem();
        if (!why.empty()) {
            std::cerr << "pxictl: the trigger manager " << why << "\n";
        } else if (!talvern::platform::checkSharedDirectory(SharedDirectory::State, &why)) {
            std::cerr << "pxictl: the state file " << why << "\n";
        } else if (!talvern::platform::checkSharedDirectory(SharedDirectory::Lock, &why)) {
            std::cerr << "pxictl: each lock file " << why << "\n";
        } else {
            std::cerr << "pxictl: the trigger manager's log says why (a lock or state file it refuses is named\n"
                         "        there; 'pxictl show' names a refused state file too)\n";
        }
    } else if (status == TRM_ERROR_INVALID_PARAMETER) {
        const std::string noBuses = noBusesHint();
        if (!noBuses.empty()) std::cerr << "pxictl: " << noBuses << "\n";
    }
    return 1;
}

int usageError(const std::string& verb, const std::string& message) {
    std::cerr << "pxictl: " << message << "\n"
              << "Try 'pxictl " << (verb.empty() ? "" : verb + " ") << "--help'.\n";
    // Usage errors exit with 2, which keeps them apart from failed calls, which exit with 1.
    return 2;
}

bool parseInt(const std::string& text, std::int32_t* value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    // The whole text must be consumed: "12x", "" and text with leading spaces or '+' fail, and so
    // does a value outside the int32 range.
    return ec == std::errc() && ptr == end && !text.empty();
}

bool parseUnsigned(const std::string& text, std::uint32_t* value) {
    // A caller's -1 is a valid way to name session 4294967295.
    std::int32_t asSigned = 0;
    // "-1" becomes 4294967295. A negative number outside the int32 range fails here and then fails
    // again in the unsigned parse, because from_chars rejects the '-'.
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
            // Only the first occurrence is removed. The loop returns at once, so the erased
            // iterator is never advanced.
            args.erase(it);
            return true;
        }
    }
    return false;
}

// Both "--opt VALUE" and "--opt=VALUE" are taken, first match only. The result is false only when
// the option is the last argument with no value. An absent option returns true with *present
// false, and the next argument is taken as the value even if it starts with '-'.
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
