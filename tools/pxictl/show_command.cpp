// pxictl show: the machine-wide trigger state, as the trigger manager hands it out.
#include <iostream>
#include <sstream>

#include "chassis_picture.h"
#include "cli.h"
#include "lines_view.h"
#include "paths.h"
#include "route_view.h"

namespace pxictl {
namespace {

// Said when the state lists no trigger bus: every reservation and route is
// then refused as an invalid parameter.
std::string noBusesText(const TALVERN_TriggerState& s) {
    // Any valid bus means there is nothing to say; the empty string is the caller's signal for no
    // hint.
    for (const auto& bus : s.buses) {
        if (bus.valid != 0) return {};
    }
    // The message names both files the user can act on: the description path from the platform and
    // the state file recorded in the state.
    return "no trigger bus: the system description " +
           talvern::platform::fixedPath(talvern::platform::FixedPath::SystemDescription) +
           " listed none when this state was built, so every line is refused (TRM_ERROR_INVALID_PARAMETER);"
           " install it ('simctl install' puts the sample there for the simulated chassis), then remove " +
           std::string(s.stateFile) + " or restart";
}

void showText(const TALVERN_TriggerState& s, std::ostream& out) {
    int clients = 0;
    // A client slot is in use when its label is non-empty; the bool adds 0 or 1.
    for (const auto& label : s.clientLabels) clients += label[0] != '\0';
    out << "Clients (" << clients << "):\n";
    for (int i = 0; i < TALVERN_TRIG_CLIENT_COUNT; ++i) {
        if (s.clientLabels[i][0] != '\0') out << "  " << i << "  " << s.clientLabels[i] << "\n";
    }
    int sessions = 0;
    // A negative client number marks a free session slot.
    for (const std::int32_t client : s.sessionClient) sessions += client >= 0;
    out << "Open sessions (" << sessions << "):\n";
    for (int i = 0; i < TALVERN_TRIG_SESSION_COUNT; ++i) {
        const std::int32_t client = s.sessionClient[i];
        if (client >= 0) out << "  session " << i << "  client " << client << " (" << clientLabel(s, client) << ")\n";
    }
    showLinesText(s, out);
    showRoutesText(s, out);
    showBridgePicture(s, out);
}

// Writes the members after "state", since the caller has already written the comma and newline.
// The lines and routes members follow in the same object.
void showJson(const TALVERN_TriggerState& s, std::ostream& out) {
    out << "  \"clients\": [";
    const char* sep = "";
    for (int i = 0; i < TALVERN_TRIG_CLIENT_COUNT; ++i) {
        if (s.clientLabels[i][0] == '\0') continue;
        out << sep << "\n    {\"index\": " << i << ", \"label\": " << jsonString(s.clientLabels[i]) << "}";
        sep = ",";
    }
    out << "\n  ],\n  \"sessions\": [";
    sep = "";
    for (int i = 0; i < TALVERN_TRIG_SESSION_COUNT; ++i) {
        const std::int32_t client = s.sessionClient[i];
        if (client < 0) continue;
        out << sep << "\n    {\"id\": " << i << ", \"client\": " << client
            << ", \"label\": " << jsonString(clientLabel(s, client)) << "}";
        sep = ",";
    }
    out << "\n  ],\n";
    showLinesJson(s, out);
    showRoutesJson(s, out);
}

int runShow(std::vector<std::string> args) {
    const bool json = takeFlag(args, "--json");
    std::string svgFile;
    bool svg = false;
    if (!takeOption(args, "--svg", &svgFile, &svg)) return usageError("show", "--svg needs a file name (- for standard output)");
    // --json and --svg exclude each other, and any word left after taking them is an error.
    if (!args.empty() || (json && svg)) return usageError("show", "show takes either --json or --svg FILE, nothing else");
    // The SVG path returns before the state is read here.
    if (svg) return showSvg(svgFile);
    int exitCode = 0;
    const std::unique_ptr<TALVERN_TriggerState> state = readTriggerState("show", &exitCode);
    // On failure the exit code comes from readTriggerState.
    if (!state) return exitCode;
    const TALVERN_TriggerState& s = *state;
    const std::string path = s.stateFile;
    if (json) {
        // Any origin other than the three named ones is reported as corrupted.
        std::cout << "{\n  \"cacheFile\": " << jsonString(path) << ",\n  \"state\": "
                  << jsonString(s.origin == TALVERN_TRIG_STATE_CURRENT   ? "valid"
                                : s.origin == TALVERN_TRIG_STATE_MISSING ? "missing"
                                : s.origin == TALVERN_TRIG_STATE_REFUSED ? "refused"
                                                                         : "corrupted");
        if (s.origin == TALVERN_TRIG_STATE_REFUSED) std::cout << ",\n  \"refusal\": " << jsonString(s.reason);
        // Only a current state has contents to print; a missing, refused or corrupted one gives
        // just the file and its status.
        if (s.origin == TALVERN_TRIG_STATE_CURRENT) {
            std::cout << ",\n";
            showJson(s, std::cout);
        }
        std::cout << "\n}\n";
        // JSON output exits 0 even for a refused state, so scripts read the "state" member
        // instead.
        return 0;
    }
    std::cout << "Trigger state: " << path << "\n";
    switch (s.origin) {
        case TALVERN_TRIG_STATE_CURRENT: {
            showText(s, std::cout);
            const std::string noBuses = noBusesText(s);
            // The hint follows the full listing, so an empty picture still gets an explanation.
            if (!noBuses.empty()) std::cout << "  " << noBuses << "\n";
            return 0;
        }
        case TALVERN_TRIG_STATE_MISSING:
            std::cout << "  no state yet: nothing has used the trigger manager since the last restart\n";
            return 0;
        case TALVERN_TRIG_STATE_REFUSED:
            std::cout << "  refused: " << s.reason << ".\n"
                         "  Every call into the trigger manager fails (TRM_ERROR_FAILED) until the file\n"
                         "  is removed; the next call then creates a fresh one.\n";
            // Refused is the one text outcome with exit code 1, since every trigger manager call
            // fails until the file is removed.
            return 1;
        default:
            std::cout << "  the file does not hold a valid state; the next call into the trigger\n"
                         "  manager rebuilds it from the system description\n";
            return 0;
    }
}

const CommandRegistration showCommand({
    "show",
    "show [--json | --svg FILE]",
    "Show the trigger state: clients, sessions, trigger lines, routes and bridges.",
    "Asks the trigger manager for the whole state in one piece (taken while it\n"
    "holds its lock, so it is consistent); opens no session and changes nothing.\n"
    "--json prints the same for scripts.\n"
    "--svg FILE draws it as an SVG picture into FILE (- for standard output):\n"
    "a column per bus, the lines with their owners, the routes as arrows across\n"
    "the bridges, a legend, and the machine's name and the time.\n",
    runShow,
});

}  // namespace
// This sits outside the anonymous namespace so other commands can append the hint to their own
// error. Every failure on the way, including a state that is not current, yields an empty string
// and so no hint.
std::string noBusesHint() {
    // Quietly: this only adds a hint to a failure already reported.
    TriggerManager trm;
    if (!trm.load()) return {};
    auto getState = trm.entry<TALVERN_ChassisTrig_GetState_Fn>("TALVERN_ChassisTrig_GetState");
    if (getState == nullptr) return {};
    auto s = std::make_unique<TALVERN_TriggerState>();
    // The size field is filled in before getState fills the rest.
    s->size = sizeof(TALVERN_TriggerState);
    if (getState(s.get()) != TRM_SUCCESS || s->origin != TALVERN_TRIG_STATE_CURRENT) return {};
    return noBusesText(*s);
}

}  // namespace pxictl
