// Shared pieces of pxictl: the verb table, the trigger manager loaded at run
// time, argument parsing and status reporting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <talvern/trigger_manager.h>

#include "dynamic_library.h"

namespace pxictl {

// One verb. `run` gets the arguments after the verb (global options removed)
// and returns the process exit code.
struct Command {
    std::string name;
    std::string synopsis;  // "open LABEL [--chassis N]"
    std::string summary;   // one line for the verb list
    std::string help;      // the rest of `pxictl VERB --help`
    std::function<int(const std::vector<std::string>& args)> run;
};

// Adds a verb; verbs are listed in the order they were added, grouped by file.
void addCommand(Command command);
const std::vector<Command>& commands();

// Registers a verb from a file's static initialiser.
struct CommandRegistration {
    explicit CommandRegistration(Command command) { addCommand(std::move(command)); }
};

// A library of this build, loaded from the directory pxictl lives in, the way a
// host program would load it.
talvern::platform::DynamicLibrary loadSiblingLibrary(const std::string& baseName, std::string* path);

// The trigger manager's entry points, resolved all-or-nothing for the verbs a
// command needs.
class TriggerManager {
public:
    // Loads the library; prints why and returns false when it cannot.
    bool load();
    // An entry point as its pointer type from the public header
    // (PXISA_ChassisTrig_SetRoute_Fn and so on); prints the failure and
    // returns null.
    template <class Fn>
    Fn entry(const char* name) {
        return reinterpret_cast<Fn>(address(name));
    }

private:
    void* address(const char* name);
    talvern::platform::DynamicLibrary library_;
    std::string path_;
};

// The whole trigger state through the library's TALVERN_ChassisTrig_GetState.
// Null when the library or the entry point is missing or the call fails; the
// reason is printed and *exitCode set.
std::unique_ptr<TALVERN_TriggerState> readTriggerState(const std::string& verb, int* exitCode);

// The label of client `client` in a snapshot; "?" for an index that names no slot.
std::string clientLabel(const TALVERN_TriggerState& s, std::int32_t client);

// pxictl --version: prints pxictl's version and each library's; 1 when one is missing.
int printVersions();

// "TRM_ERROR_LINE_NOT_RESERVED" for -4, "TRM_SUCCESS" for 0, "status N" otherwise.
std::string statusName(std::int32_t status);
// Prints "pxictl: <what> failed: <name> (<code>)" to stderr; returns exit code 1.
int reportFailure(const std::string& what, std::int32_t status);
// What the state says when it lists no trigger bus (so every line is refused
// as an invalid parameter); empty otherwise.
std::string noBusesHint();
// Prints "pxictl: <message>" and a hint to stderr; returns exit code 2.
int usageError(const std::string& verb, const std::string& message);

bool parseInt(const std::string& text, std::int32_t* value);
bool parseUnsigned(const std::string& text, std::uint32_t* value);
// True when `args` holds --help or -h.
bool wantsHelp(const std::vector<std::string>& args);
// Removes `flag` from args; true when it was there.
bool takeFlag(std::vector<std::string>& args, const std::string& flag);
// Removes `option VALUE` from args into *value; false with a usage error printed
// when the value is missing.
bool takeOption(std::vector<std::string>& args, const std::string& option, std::string* value, bool* present);

// JSON string literal of `text` (quotes included).
std::string jsonString(const std::string& text);

}  // namespace pxictl
