// pxictl route / unroute / clear-all: trigger routes across the bridges.
#include <iostream>

#include "cli.h"

namespace pxictl {
namespace {

// SESSION followed by `count` signed numbers named in `names`.
bool parseArguments(const std::string& verb, const std::vector<std::string>& args,
                    const std::vector<const char*>& names, std::uint32_t* session,
                    std::vector<std::int32_t>* numbers, int* exitCode) {
    // The argument count is checked first so the message lists every expected argument. For route,
    // that is "route takes SESSION SRCBUS SRCLINE DSTBUS DSTLINE".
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
    // There is one number per name, in order. route thus gets {SRCBUS, SRCLINE, DSTBUS, DSTLINE}
    // in n[0] to n[3].
    numbers->resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Only the integer form is checked. Whether a bridge maps these lines is left to the
        // library.
        if (!parseInt(args[i + 1], &(*numbers)[i])) {
            *exitCode =
                usageError(verb, std::string(names[i]) + " '" + args[i + 1] + "' is not a number");
            return false;
        }
    }
    return true;
}

int runRoute(const std::vector<std::string>& args) {
    std::uint32_t session = 0;
    std::vector<std::int32_t> n;
    int exitCode = 0;
    if (!parseArguments("route", args, {"SRCBUS", "SRCLINE", "DSTBUS", "DSTLINE"}, &session, &n,
                        &exitCode)) {
        return exitCode;
    }
    TriggerManager trm;
    if (!trm.load()) return 1;
    auto setRoute = trm.entry<PXISA_ChassisTrig_SetRoute_Fn>("PXISA_ChassisTrig_SetRoute");
    if (setRoute == nullptr) return 1;
    // The arguments go in the order they were parsed: source bus, source line, destination bus,
    // destination line.
    const std::int32_t status = setRoute(session, n[0], n[1], n[2], n[3]);
    if (status != TRM_SUCCESS) return reportFailure("route", status);
    return 0;
}

int runUnroute(const std::vector<std::string>& args) {
    std::uint32_t session = 0;
    std::vector<std::int32_t> n;
    int exitCode = 0;
    // unroute takes SESSION, BUS and LINE. BUS and LINE land in n[0] and n[1].
    if (!parseArguments("unroute", args, {"BUS", "LINE"}, &session, &n, &exitCode)) return exitCode;
    TriggerManager trm;
    if (!trm.load()) return 1;
    auto clearRoute = trm.entry<PXISA_ChassisTrig_ClearRoute_Fn>("PXISA_ChassisTrig_ClearRoute");
    if (clearRoute == nullptr) return 1;
    const std::int32_t status = clearRoute(session, n[0], n[1]);
    if (status != TRM_SUCCESS) return reportFailure("unroute", status);
    return 0;
}

int runClearAll(const std::vector<std::string>& args) {
    std::uint32_t session = 0;
    std::vector<std::int32_t> n;
    int exitCode = 0;
    // An empty list of names means exactly one argument, the session, and n stays empty.
    if (!parseArguments("clear-all", args, {}, &session, &n, &exitCode)) return exitCode;
    TriggerManager trm;
    if (!trm.load()) return 1;
    auto clearAll =
        trm.entry<PXISA_ChassisTrig_ClearAllRoutesAndReservations_Fn>("PXISA_ChassisTrig_ClearAllRoutesAndReservations");
    if (clearAll == nullptr) return 1;
    // According to the help text, this touches only the session's client's lines and the routes
    // into them.
    const std::int32_t status = clearAll(session);
    if (status != TRM_SUCCESS) return reportFailure("clear-all", status);
    return 0;
}

// The name, synopsis, summary, help text and handler are what main prints and runs for "route".
const CommandRegistration routeCommand({
    "route",
    "route SESSION SRCBUS SRCLINE DSTBUS DSTLINE",
    "Route a trigger line to a line of the neighbouring bus through its bridge.",
    "The system description must list a bridge from SRCBUS to DSTBUS that maps\n"
    "SRCLINE to DSTLINE, and the session's client must hold DSTLINE of DSTBUS\n"
    "('pxictl reserve'). The route is recorded on the destination line and the\n"
    "bridge is programmed. A destination line takes one route at a time, and a\n"
    "bridge carries a line one way at a time.\n",
    runRoute,
});

// The help text notes that unroute also succeeds when no route leads into the line.
const CommandRegistration unrouteCommand({
    "unroute",
    "unroute SESSION BUS LINE",
    "Remove the route into a line the session's client holds; the line stays reserved.",
    "Succeeds also when no route leads into the line. Switches the line off in\n"
    "its bridge first; when that fails the route stays.\n",
    runUnroute,
});

const CommandRegistration clearAllCommand({
    "clear-all",
    "clear-all SESSION",
    "Remove every route into, and release every line of, the session's client.",
    "Lines of other clients, and routes into them, stay. Reports TRM_ERROR_FAILED\n"
    "when a bridge would not let go of a route: that route stays recorded on its\n"
    "(now free) line.\n",
    runClearAll,
});

}  // namespace
}  // namespace pxictl
