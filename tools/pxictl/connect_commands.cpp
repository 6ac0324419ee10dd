// pxictl connect / disconnect: connections across several trigger bridges.
#include <iostream>

#include "cli.h"

namespace pxictl {
namespace {

// "BUS:LINE" into two numbers.
bool parseBusLine(const std::string& text, std::int32_t* bus, std::int32_t* line) {
    // The text is split at the first colon only, so in "1:2:3" the line part handed to parseInt is
    // "2:3". A missing colon fails before either half is parsed.
    const std::size_t colon = text.find(':');
    return colon != std::string::npos && parseInt(text.substr(0, colon), bus) &&
           parseInt(text.substr(colon + 1), line);
}

// SESSION followed by `names.size()` BUS:LINE arguments.
bool parseArguments(const std::string& verb, const std::vector<std::string>& args,
                    const std::vector<const char*>& names, std::uint32_t* session,
                    std::vector<std::int32_t>* numbers, int* exitCode) {
    // The argument count is checked first so the message can spell out every expected argument.
    // For connect, names has two entries, so exactly three arguments are needed and the message
    // reads "connect takes SESSION SRCBUS:LINE DSTBUS:LINE".
    if (args.size() != names.size() + 1) {
        std::string expected = "SESSION";
        for (const char* n : names) expected += std::string(" ") + n;
        *exitCode = usageError(verb, verb + " takes " + expected);
        return false;
    }
    if (!parseUnsigned(args[0], session)) {
        *exitCode = usageError(verb, "session '" + args[0] + "' is not a number");
        return false;
    }
    // Each BUS:LINE fills two slots, the bus at 2*i and the line at 2*i+1. For connect "1:0 3:0"
    // this gives {1, 0, 3, 0}, which runConnect passes on as n[0] to n[3].
    numbers->resize(2 * names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Parsing stops at the first malformed pair and leaves numbers partly filled. The callers
        // read numbers only when true comes back.
        if (!parseBusLine(args[i + 1], &(*numbers)[2 * i], &(*numbers)[2 * i + 1])) {
            *exitCode = usageError(verb, std::string(names[i]) + " '" + args[i + 1] +
                                             "' is not BUS:LINE");
            return false;
        }
    }
    return true;
}

// "1:0 -> 2:0 -> 3:0 through bridges 1, 2", with the shared hops named.
std::string chainText(const TALVERN_TriggerHop* hops, std::int32_t count) {
    // The chain text starts at the first hop's source. Each hop then adds only its destination, so
    // the hops are read as joined end to end, each starting where the previous one ended.
    std::string text = std::to_string(hops[0].sourceBus) + ":" + std::to_string(hops[0].sourceLine);
    std::string bridges;
    std::string shared;
    for (std::int32_t i = 0; i < count; ++i) {
        const TALVERN_TriggerHop& h = hops[i];
        const std::string to = std::to_string(h.destBus) + ":" + std::to_string(h.destLine);
        text += " -> " + to;
        // One bridge number is added per hop, in hop order and separated by commas.
        bridges += (i == 0 ? "" : ", ") + std::to_string(h.bridge);
        // Hops with a nonzero reused flag are listed again in the shared note. For example, "1:0
        // -> 2:0 -> 3:0 through bridges 1, 2 (shared: 1:0 -> 2:0)" means the first hop was already
        // routed for the client.
        if (h.reused != 0) {
            shared += (shared.empty() ? "" : ", ") + std::to_string(h.sourceBus) + ":" +
                      std::to_string(h.sourceLine) + " -> " + to;
        }
    }
    // The singular "bridge" is used when there is exactly one hop.
    text += (count == 1 ? " through bridge " : " through bridges ") + bridges;
    if (!shared.empty()) text += " (shared: " + shared + ")";
    return text;
}

int runConnect(const std::vector<std::string>& args) {
    std::uint32_t session = 0;
    std::vector<std::int32_t> n;
    int exitCode = 0;
    if (!parseArguments("connect", args, {"SRCBUS:LINE", "DSTBUS:LINE"}, &session, &n, &exitCode)) {
        return exitCode;
    }
    TriggerManager trm;
    // A library that will not load, or that lacks the entry point, ends the verb with status 1.
    if (!trm.load()) return 1;
    auto connect = trm.entry<TALVERN_ChassisTrig_Connect_Fn>("TALVERN_ChassisTrig_Connect");
    if (connect == nullptr) return 1;
    // The array is zeroed and its capacity is passed along with it, so the library knows how many
    // hops it may write. The number it actually wrote comes back in count.
    TALVERN_TriggerHop hops[TALVERN_TRIG_MAX_HOPS] = {};
    std::int32_t count = 0;
    const std::int32_t status =
        connect(session, n[0], n[1], n[2], n[3], hops, TALVERN_TRIG_MAX_HOPS, &count);
    // On failure nothing goes to stdout, and reportFailure supplies the exit status.
    if (status != TRM_SUCCESS) return reportFailure("connect", status);
    std::cout << chainText(hops, count) << "\n";
    return 0;
}

int runDisconnect(const std::vector<std::string>& args) {
    std::uint32_t session = 0;
    std::vector<std::int32_t> n;
    int exitCode = 0;
    if (!parseArguments("disconnect", args, {"BUS:LINE"}, &session, &n, &exitCode)) return exitCode;
    TriggerManager trm;
    if (!trm.load()) return 1;
    auto disconnect = trm.entry<TALVERN_ChassisTrig_Disconnect_Fn>("TALVERN_ChassisTrig_Disconnect");
    if (disconnect == nullptr) return 1;
    // Only the destination line is named. According to the help text, the library walks back
    // towards the source by itself.
    const std::int32_t status = disconnect(session, n[0], n[1]);
    if (status != TRM_SUCCESS) return reportFailure("disconnect", status);
    return 0;
}

// The fields are, in order, the name, synopsis, summary, help text and handler. main prints them
// as c.synopsis, c.summary and c.help, and calls the handler as c.run.
const CommandRegistration connectCommand({
    "connect",
    "connect SESSION SRCBUS:LINE DSTBUS:LINE",
    "Connect a trigger line to a line of any bus, over as many bridges as it takes.",
    "The session's client must hold the destination line. The lines in between\n"
    "are reserved for the client on the way (or shared, when the client already\n"
    "routes the same source through them), and every hop is recorded and\n"
    "programmed in one call: either the whole chain is made or nothing changes.\n"
    "Prints the chain, e.g. '1:0 -> 2:0 -> 3:0 through bridges 1, 2'.\n",
    runConnect,
});

const CommandRegistration disconnectCommand({
    "disconnect",
    "disconnect SESSION BUS:LINE",
    "Undo the connection into a line: its route and the client's lines in between.",
    "Removes the route into the line (which stays reserved) and walks back towards\n"
    "the source, switching off each hop and releasing each line in between that\n"
    "the client holds and that feeds nothing else.\n",
    runDisconnect,
});

}  // namespace
}  // namespace pxictl
