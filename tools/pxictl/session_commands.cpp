// pxictl open / close: sessions of the trigger manager.
#include <iostream>

#include "cli.h"

namespace pxictl {
namespace {

int runOpen(std::vector<std::string> args) {
    // The chassis defaults to 1 when --chassis is absent; the help text says it is only logged.
    std::string chassisText = "1";
    bool present = false;
    if (!takeOption(args, "--chassis", &chassisText, &present)) return usageError("open", "--chassis needs a number");
    std::int32_t chassis = 0;
    if (!parseInt(chassisText, &chassis)) return usageError("open", "chassis '" + chassisText + "' is not a number");
    // Exactly one argument, the LABEL, must remain besides --chassis.
    if (args.size() != 1) return usageError("open", "open takes one LABEL");
    TriggerManager trm;
    // Returns 1 when the library cannot be loaded or lacks the entry point.
    if (!trm.load()) return 1;
    auto open = trm.entry<PXISA_ChassisTrig_OpenChassis_Fn>("PXISA_ChassisTrig_OpenChassis");
    if (open == nullptr) return 1;
    std::int32_t session = -1;
    const std::int32_t status = open(chassis, args[0].c_str(), &session);
    if (status != TRM_SUCCESS) return reportFailure("open", status);
    // Only the session ID goes to standard output, so a script can capture it for 'pxictl close'.
    std::cout << session << "\n";
    return 0;
}

int runClose(const std::vector<std::string>& args) {
    std::uint32_t session = 0;
    // The count is checked before parsing, so a missing or extra argument gets the usage message
    // rather than a parse error.
    if (args.size() != 1) return usageError("close", "close takes one SESSION");
    if (!parseUnsigned(args[0], &session)) return usageError("close", "session '" + args[0] + "' is not a number");
    TriggerManager trm;
    if (!trm.load()) return 1;
    auto close = trm.entry<PXISA_ChassisTrig_CloseChassis_Fn>("PXISA_ChassisTrig_CloseChassis");
    if (close == nullptr) return 1;
    const std::int32_t status = close(session);
    // Success prints nothing; a failing status goes to reportFailure, whose result becomes the
    // exit code.
    if (status != TRM_SUCCESS) return reportFailure("close", status);
    return 0;
}

const CommandRegistration openCommand({
    "open",
    "open LABEL [--chassis N]",
    "Open the chassis as client LABEL; prints the new session ID.",
    "Every program that opens with the same LABEL is the same client: reservations\n"
    "and routes belong to the client, not to the session. LABEL is 1 to 256\n"
    "characters. --chassis is recorded in the log only (default 1).\n",
    runOpen,
});

const CommandRegistration closeCommand({
    "close",
    "close SESSION",
    "Close a session; the client's reservations and routes stay.",
    "SESSION is a session ID printed by 'pxictl open' (0 to 1023). A session may\n"
    "be closed from any process, not only the one that opened it.\n",
    runClose,
});

}  // namespace
}  // namespace pxictl
