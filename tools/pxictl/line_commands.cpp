// pxictl reserve / release / reserve-many / line: trigger line reservations.
#include <iostream>

#include "cli.h"

namespace pxictl {
namespace {

// SESSION BUS LINE as the verbs take them; prints the usage error itself.
bool parseSessionBusLine(const std::string& verb, const std::vector<std::string>& args,
                         std::uint32_t* session, std::int32_t* bus, std::int32_t* line,
                         int* exitCode) {
    // Exactly three arguments are required. Any other count is a usage error before any number is
    // parsed.
    if (args.size() != 3) {
        *exitCode = usageError(verb, verb + " takes SESSION BUS LINE");
        return false;
    }
    if (!parseUnsigned(args[0], session)) {
        *exitCode = usageError(verb, "session '" + args[0] + "' is not a number");
        return false;
    }
    // Only the integer form is checked here. The range 0 to 7 named in the message, and whether
    // BUS is a listed segment, are left to the library.
    if (!parseInt(args[1], bus) || !parseInt(args[2], line)) {
        *exitCode = usageError(verb, "BUS and LINE are numbers (0 to 7)");
        return false;
    }
    return true;
}

// This handler is shared by reserve and release. reserve is 1 for reserve and 0 for release; it is
// passed unchanged to SetReservation and also picks the word in the confirmation.
int runSetReservation(const std::string& verb, const std::vector<std::string>& args,
                      std::int32_t reserve) {
    std::uint32_t session = 0;
    std::int32_t bus = 0, line = 0;
    int exitCode = 0;
    if (!parseSessionBusLine(verb, args, &session, &bus, &line, &exitCode)) return exitCode;
    TriggerManager trm;
    if (!trm.load()) return 1;
    auto set = trm.entry<PXISA_ChassisTrig_SetReservation_Fn>("PXISA_ChassisTrig_SetReservation");
    if (set == nullptr) return 1;
    // The same library call both reserves and releases. Refusals such as
    // TRM_ERROR_ALREADY_RESERVED reach the user through reportFailure.
    const std::int32_t status = set(session, bus, line, reserve);
    if (status != TRM_SUCCESS) return reportFailure(verb, status);
    std::cout << "bus " << bus << " line " << line << (reserve != 0 ? " reserved" : " released")
              << "\n";
    return 0;
}

int runReserveMany(const std::vector<std::string>& args) {
    // At least one BUS:LINE must follow the session, so "reserve-many 0" on its own is a usage
    // error.
    if (args.size() < 2)
        return usageError("reserve-many", "reserve-many takes SESSION and at least one BUS:LINE");
    std::uint32_t session = 0;
    if (!parseUnsigned(args[0], &session))
        return usageError("reserve-many", "session '" + args[0] + "' is not a number");
    std::vector<std::int32_t> buses, lines;
    // Pairs are parsed into parallel vectors, so buses[i] and lines[i] come from args[i + 1]. For
    // example, "1:0 2:3" gives buses {1, 2} and lines {0, 3}. A bad pair stops the verb before the
    // library is loaded.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& pair = args[i];
        const std::size_t colon = pair.find(':');
        std::int32_t bus = 0, line = 0;
        if (colon == std::string::npos || !parseInt(pair.substr(0, colon), &bus) ||
            !parseInt(pair.substr(colon + 1), &line)) {
            return usageError("reserve-many", "'" + pair + "' is not BUS:LINE");
        }
        buses.push_back(bus);
        lines.push_back(line);
    }
    TriggerManager trm;
    if (!trm.load()) return 1;
    auto set = trm.entry<PXISA_ChassisTrig_SetReservationMultiple_Fn>("PXISA_ChassisTrig_SetReservationMultiple");
    if (set == nullptr) return 1;
    // failed starts at -1, and only a value inside the list is treated as naming an element below.
    std::int32_t failed = -1;
    const std::int32_t status =
        set(session, static_cast<std::int32_t>(buses.size()), buses.data(), lines.data(), &failed);
    if (status != TRM_SUCCESS) {
        // failed counts list elements, while args holds the session first, so the element is
        // args[failed + 1]. For "0 1:0 1:1 2:0", a failed value of 2 names "2:0".
        if (failed >= 0 && static_cast<std::size_t>(failed) < buses.size()) {
            std::cerr << "pxictl: element " << failed << " (" << args[failed + 1]
                      << ") could not be reserved; none of the list is reserved by this call\n";
        }
        // The index goes to stdout even when it is -1, so a script can read it from the normal
        // output.
        std::cout << "failed index: " << failed << "\n";
        return reportFailure("reserve-many", status);
    }
    // The message reads "1 line reserved" for one line and, for example, "3 lines reserved" for
    // several.
    std::cout << buses.size() << " line" << (buses.size() == 1 ? "" : "s") << " reserved\n";
    return 0;
}

int runLine(const std::vector<std::string>& args) {
    std::uint32_t session = 0;
    std::int32_t bus = 0, line = 0;
    int exitCode = 0;
    if (!parseSessionBusLine("line", args, &session, &bus, &line, &exitCode)) return exitCode;
    TriggerManager trm;
    if (!trm.load()) return 1;
    auto get =
        trm.entry<PXISA_ChassisTrig_GetLineInformation_Fn>("PXISA_ChassisTrig_GetLineInformation");
    if (get == nullptr) return 1;
    std::int32_t state = 0, sourceBus = 0, sourceLine = 0;
    // owner starts as an empty string and is printed only when state says the line is reserved.
    char owner[256] = "";
    const std::int32_t status = get(session, bus, line, &state, &sourceBus, &sourceLine, owner);
    if (status != TRM_SUCCESS) return reportFailure("line", status);
    std::cout << "bus " << bus << " line " << line << ": ";
    // State 0 prints free. Any other value prints the owner, and only state 2 also prints the
    // route source.
    if (state == 0) {
        std::cout << "free\n";
    } else {
        std::cout << "reserved by " << owner;
        if (state == 2) std::cout << ", routed from bus " << sourceBus << " line " << sourceLine;
        std::cout << "\n";
    }
    return 0;
}

// The lambda turns the reserve verb into runSetReservation with reserve set to 1.
const CommandRegistration reserveCommand({
    "reserve",
    "reserve SESSION BUS LINE",
    "Reserve a trigger line for the session's client.",
    "BUS is a trigger bus segment that the system description lists, LINE is 0 to\n"
    "7. The line then belongs to the client (the label), in every session of it,\n"
    "until some session releases it. Refused with TRM_ERROR_ALREADY_RESERVED when\n"
    "the client holds it, TRM_ERROR_RESERVED_BY_OTHER_CLIENT when another does.\n",
    [](const std::vector<std::string>& args) { return runSetReservation("reserve", args, 1); },
});

// The release verb passes 0, so the same call frees the line instead of reserving it.
const CommandRegistration releaseCommand({
    "release",
    "release SESSION BUS LINE",
    "Release a reserved trigger line (whoever holds it).",
    "Any open session may release any client's line. A route into the line stays\n"
    "programmed. Refused with TRM_ERROR_LINE_NOT_RESERVED for a free line.\n",
    [](const std::vector<std::string>& args) { return runSetReservation("release", args, 0); },
});

const CommandRegistration reserveManyCommand({
    "reserve-many",
    "reserve-many SESSION BUS:LINE...",
    "Reserve several trigger lines, all or none.",
    "Example: pxictl reserve-many 0 1:0 1:1 2:0\n"
    "When one element fails, the lines this call reserved are released again, and\n"
    "pxictl prints the index of the failed element (counting from 0). Naming the\n"
    "same line twice fails with TRM_ERROR_INVALID_PARAMETER.\n",
    runReserveMany,
});

const CommandRegistration lineCommand({
    "line",
    "line SESSION BUS LINE",
    "Show who holds a trigger line and what routes into it.",
    "Prints 'free', 'reserved by LABEL', or 'reserved by LABEL, routed from bus B\n"
    "line L' when a route leads into the line.\n",
    runLine,
});

}  // namespace
}  // namespace pxictl
