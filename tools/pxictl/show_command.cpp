// pxictl show: decodes the machine-wide trigger state from the cache file.
#include <iostream>
#include <sstream>

#include "cli.h"
#include "files.h"
#include "lines_view.h"
#include "route_view.h"
#include "named_lock.h"
#include "paths.h"
#include "shared_file.h"
#include "trigger_manager_state.h"

namespace pxictl {
namespace {

using talvern::trm::TriggerManagerState;

enum class Image { Missing, Corrupted, Valid, Refused, Unusable };

// Reads the cache file while holding the trigger manager's lock, so the image
// is never one that a writer is half-way through.
Image readState(TriggerManagerState* s, const std::string& path, std::string* refusal) {
    // A user outside the group, or a directory that is missing or not as it
    // must be: the library refuses every call, and says why in these words.
    if (!talvern::platform::checkSharedDirectory(talvern::platform::SharedDirectory::State, refusal)) {
        return Image::Unusable;
    }
    talvern::platform::LockCreateFailure failure;
    std::uint32_t error = 0;
    auto lock = talvern::platform::NamedLock::createOrOpen("Global\\TRM_Mutex", &failure, &error, refusal);
    if (!lock) return Image::Unusable;
    lock->wait();
    // The same trust check as the library's: a file another user could have
    // put there is reported, not decoded.
    Image result = Image::Missing;
    talvern::platform::File file;
    if (talvern::platform::isFile(path)) {
        file = talvern::platform::File::openShared(path, false, refusal);
        if (!file.isOpen()) result = Image::Refused;
    }
    if (file.isOpen()) {
        const std::size_t n = file.read(s, sizeof(*s));
        result = (n == sizeof(*s) && talvern::trm::isStateWellFormed(*s)) ? Image::Valid : Image::Corrupted;
    }
    file.close();
    lock->release();
    return result;
}

// Said when the state lists no trigger bus: every reservation and route is
// then refused as an invalid parameter.
std::string noBusesText(const TriggerManagerState& s) {
    for (const auto& bus : s.buses) {
        if (bus.valid != 0) return {};
    }
    return "no trigger bus: the system description " +
           talvern::platform::fixedPath(talvern::platform::FixedPath::SystemDescription) +
           " listed none when this state was built, so every line is refused (TRM_ERROR_INVALID_PARAMETER);"
           " install it ('simctl install' puts the sample there for the simulated chassis), then remove " +
           talvern::platform::fixedPath(talvern::platform::FixedPath::TriggerCache) + " or restart";
}

std::string clientLabel(const TriggerManagerState& s, std::int32_t client) {
    if (client < 0 || client >= talvern::trm::kClientCount) return "?";
    return s.clients[client].label;
}

void showText(const TriggerManagerState& s, std::ostream& out) {
    int clients = 0;
    for (const auto& c : s.clients) clients += c.label[0] != '\0';
    out << "Clients (" << clients << "):\n";
    for (int i = 0; i < talvern::trm::kClientCount; ++i) {
        if (s.clients[i].label[0] != '\0') out << "  " << i << "  " << s.clients[i].label << "\n";
    }
    int sessions = 0;
    for (const auto& x : s.sessions) sessions += x.inUse != 0;
    out << "Open sessions (" << sessions << "):\n";
    for (int i = 0; i < talvern::trm::kSessionCount; ++i) {
        const auto& x = s.sessions[i];
        if (x.inUse != 0) out << "  session " << i << "  client " << x.client << " (" << clientLabel(s, x.client) << ")\n";
    }
    showLinesText(s, out);
    showRoutesText(s, out);
    showBridgePicture(s, out);
}

void showJson(const TriggerManagerState& s, std::ostream& out) {
    out << "  \"clients\": [";
    const char* sep = "";
    for (int i = 0; i < talvern::trm::kClientCount; ++i) {
        if (s.clients[i].label[0] == '\0') continue;
        out << sep << "\n    {\"index\": " << i << ", \"label\": " << jsonString(s.clients[i].label) << "}";
        sep = ",";
    }
    out << "\n  ],\n  \"sessions\": [";
    sep = "";
    for (int i = 0; i < talvern::trm::kSessionCount; ++i) {
        const auto& x = s.sessions[i];
        if (x.inUse == 0) continue;
        out << sep << "\n    {\"id\": " << i << ", \"client\": " << x.client
            << ", \"label\": " << jsonString(clientLabel(s, x.client)) << "}";
        sep = ",";
    }
    out << "\n  ],\n";
    showLinesJson(s, out);
    showRoutesJson(s, out);
}

int runShow(std::vector<std::string> args) {
    const bool json = takeFlag(args, "--json");
    if (!args.empty()) return usageError("show", "show takes no arguments besides --json");
    const std::string path = talvern::platform::fixedPath(talvern::platform::FixedPath::TriggerCache);
    static TriggerManagerState s;
    std::string refusal;
    const Image image = readState(&s, path, &refusal);
    if (json) {
        std::cout << "{\n  \"cacheFile\": " << jsonString(path) << ",\n  \"state\": "
                  << jsonString(image == Image::Valid     ? "valid"
                                : image == Image::Missing ? "missing"
                                : image == Image::Refused || image == Image::Unusable ? "refused"
                                                          : "corrupted");
        if (image == Image::Refused || image == Image::Unusable) {
            std::cout << ",\n  \"refusal\": " << jsonString("it " + refusal);
        }
        if (image == Image::Valid) {
            std::cout << ",\n";
            showJson(s, std::cout);
        }
        std::cout << "\n}\n";
        return 0;
    }
    std::cout << "Trigger state: " << path << "\n";
    if (image == Image::Missing) {
        std::cout << "  no state yet: nothing has used the trigger manager since the last restart\n";
        return 0;
    }
    if (image == Image::Refused) {
        std::cout << "  refused: it " << refusal << ".\n"
                     "  Every call into the trigger manager fails (TRM_ERROR_FAILED) until the file\n"
                     "  is removed; the next call then creates a fresh one.\n";
        return 1;
    }
    if (image == Image::Unusable) {
        std::cout << "  refused: it " << refusal << ".\n"
                     "  Every call into the trigger manager fails (TRM_ERROR_FAILED) until then.\n";
        return 1;
    }
    if (image == Image::Corrupted) {
        std::cout << "  the file does not hold a valid state; the next call into the trigger\n"
                     "  manager rebuilds it from the system description\n";
        return 0;
    }
    showText(s, std::cout);
    const std::string noBuses = noBusesText(s);
    if (!noBuses.empty()) std::cout << "  " << noBuses << "\n";
    return 0;
}

const CommandRegistration showCommand({
    "show",
    "show [--json]",
    "Show the trigger state: clients, sessions, trigger lines, routes and bridges.",
    "Reads the trigger manager's cache file while holding its lock, so it shows\n"
    "a consistent state and changes nothing. --json prints the same for scripts.\n",
    runShow,
});

}  // namespace

std::string noBusesHint() {
    static TriggerManagerState s;
    std::string refusal;
    const std::string path = talvern::platform::fixedPath(talvern::platform::FixedPath::TriggerCache);
    return readState(&s, path, &refusal) == Image::Valid ? noBusesText(s) : std::string();
}

}  // namespace pxictl
