// Trigger line reservations: the (bus, line) check, reserve and release, and the
// exported PXISA_ChassisTrig_SetReservation, _SetReservationMultiple and
// _GetLineInformation. A reservation belongs to a client (a label), not to a
// session, and lives in the shared state record.
#include <cstring>
#include <string>

#include "paths.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

// No range check here; callers validate bus and line first.
TriggerLineEntry& lineEntry(std::int32_t bus, std::int32_t line) {
    return state().buses[bus].lines[line];
}

// Indexes by session without a check; the callers shown reach it only after checkSession succeeds.
std::int32_t clientOf(std::uint32_t session) {
    return state().sessions[session].client;
}

}  // namespace

// Unsigned, so a negative argument wraps and fails the same upper bound: bus −1 becomes
// 4294967295, far above kBusCount − 1.
bool checkBusAndLine(std::uint32_t bus, std::uint32_t line) {
    if (bus > static_cast<std::uint32_t>(kBusCount - 1) ||
        line > static_cast<std::uint32_t>(kLinesPerBus - 1)) {
        logLocked("checkBusAndLine() bus or line outside of limits");
        return false;
    }
    // In range but not described; the scan below tells an unknown bus apart from a state built
    // with no bus at all, and only the second case adds a hint.
    if (readState().buses[bus].valid == 0) {
        logLocked("checkBusAndLine() bus ", bus, " is not valid");
        bool anyBus = false;
        for (const TriggerBusEntry& b : readState().buses) anyBus |= b.valid != 0;
        if (!anyBus) {
            logLocked("checkBusAndLine() no trigger bus: the system description ",
                      platform::fixedPath(platform::FixedPath::SystemDescription),
                      " listed none when the state was built; install it, then remove ",
                      platform::fixedPath(platform::FixedPath::TriggerCache), " or restart");
        }
        return false;
    }
    return true;
}

// A nonzero reserve takes the line for the session's client and zero releases it; in both cases
// only the reserved flag and the owner change, never the route.
std::int32_t reserveLine(std::uint32_t session, std::int32_t bus, std::int32_t line,
                         std::int32_t reserve) {
    if (!checkBusAndLine(static_cast<std::uint32_t>(bus), static_cast<std::uint32_t>(line))) {
        logLocked("reserveLine() invalid bus and/or line");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    TriggerLineEntry& e = lineEntry(bus, line);
    const std::int32_t client = clientOf(session);
    if (reserve != 0) {
        // A second reservation by the same client is reported as its own status, not as success.
        if (e.reserved == 1 && e.owner == client) {
            logLocked("reserveLine() line already reserved by the same client");
            return TRM_ERROR_ALREADY_RESERVED;
        }
        if (e.reserved == 1) {
            logLocked("reserveLine() line already reserved by a different client");
            return TRM_ERROR_RESERVED_BY_OTHER_CLIENT;
        }
        e.reserved = 1;
        e.owner = client;
    } else {
        if (e.reserved == 0) {
            logLocked("reserveLine() line not reserved");
            return TRM_ERROR_LINE_NOT_RESERVED;
        }
        // Any valid session may release any client's line; owner and route stay.
        e.reserved = 0;
    }
    logLocked("reserveLine() bus: ", bus, ", line: ", line, ", reservation changed to ", reserve);
    return TRM_SUCCESS;
}

namespace {

std::int32_t setReservation(std::uint32_t session, std::int32_t bus, std::int32_t line,
                            std::int32_t reserve) {
    EntryLines entry("PXISA_ChassisTrig_SetReservation( session: ", session, ", bus: ", bus, ", line: ", line, ", reserve: ", reserve, ")");
    CallFrame frame("PXISA_ChassisTrig_SetReservation", &entry);
    // The session is checked before the line, so a closed session is reported even when bus and
    // line are also invalid.
    std::int32_t status = checkSession(session);
    if (status == TRM_SUCCESS) status = reserveLine(session, bus, line, reserve);
    writeCache();  // whatever the status
    return status;
}

std::int32_t setReservationMultiple(std::uint32_t session, std::int32_t numElements,
                                    const std::int32_t* busList, const std::int32_t* lineList,
                                    std::int32_t* failedIndex) {
    static constexpr const char* kName = "PXISA_ChassisTrig_SetReservationMultiple";
    EntryLines entry(kName, "( session: ", session, ", numElements: ", numElements, ", ...)");
    // Refused before the null checks and before any lock is taken.
    if (numElements < 0) return TRM_ERROR_INVALID_PARAMETER;
    if (busList == nullptr || lineList == nullptr || failedIndex == nullptr) {
        entry.logUnlocked(kName, "(): invalid parameter: null busList, lineList or failedIndex");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    CallFrame frame(kName, &entry);
    std::int32_t status = checkSession(session);
    if (status == TRM_SUCCESS) {
        *failedIndex = -1;
        std::int32_t failed = -1;
        // Stops at the first element that fails, leaving every earlier one reserved until the loop
        // below.
        for (std::int32_t i = 0; i < numElements; ++i) {
            status = reserveLine(session, busList[i], lineList[i], 1);
            if (status != TRM_SUCCESS) {
                failed = i;
                break;
            }
        }
        // Releases everything this call reserved before the failure. A failing element that
        // repeats an earlier one, such as {(1, 0), (1, 0)}, fails only because of that earlier
        // entry, so it is reported as an invalid parameter with failedIndex 1.
        if (failed >= 0) {
            bool repeated = false;
            for (std::int32_t j = 0; j < failed; ++j) {
                reserveLine(session, busList[j], lineList[j], 0);
                if (busList[j] == busList[failed] && lineList[j] == lineList[failed])
                    repeated = true;
            }
            if (repeated) status = TRM_ERROR_INVALID_PARAMETER;
            *failedIndex = failed;
        }
    }
    // Written on every path past the lock, including after a rollback.
    writeCache();
    return status;
}

std::int32_t getLineInformation(std::uint32_t session, std::int32_t bus, std::int32_t line,
                                std::int32_t* reserveState, std::int32_t* sourceBus,
                                std::int32_t* sourceLine, char* ownerLabel) {
    static constexpr const char* kName = "PXISA_ChassisTrig_GetLineInformation";
    EntryLines entry(kName, "(  session: ", session, ", bus: ", bus, ", line: ", line, ")");
    // Only reserveState is required; the source and label outputs are optional.
    if (reserveState == nullptr) {
        entry.logUnlocked(kName, "(): invalid parameter: null reserveState");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    CallFrame frame(kName, &entry);
    std::int32_t status = checkSession(session);
    if (status == TRM_SUCCESS &&
        !checkBusAndLine(static_cast<std::uint32_t>(bus), static_cast<std::uint32_t>(line))) {
        status = TRM_ERROR_INVALID_PARAMETER;
    }
    if (status != TRM_SUCCESS) {
        logLocked(kName, "(): returning error: invalid parameter");
        return status;  // changes nothing, so the cache is not written
    }
    const TriggerLineEntry& e = readState().buses[bus].lines[line];
    std::int32_t reserved = 0;
    std::string owner = "N/A";
    // Left at 0 for an unreserved line, and then none of the optional outputs is touched.
    if (e.reserved != 0) {
        // 2 means reserved and routed, and only then are the source outputs written; for a line
        // that is only reserved they keep whatever the caller put there.
        reserved = e.routed != 0 ? 2 : 1;
        if (reserved == 2) {
            if (sourceBus != nullptr) *sourceBus = e.routeSourceBus;
            if (sourceLine != nullptr) *sourceLine = e.routeSourceLine;
        }
        if (ownerLabel != nullptr) {
            // Labels may have 256 characters, one more than the buffer holds
            // with its NUL: such a label is cut, never written past the buffer.
            const char* label = readState().clients[e.owner].label;
            const std::size_t n = ::strnlen(label, kOwnerLabelSize - 1);
            std::memcpy(ownerLabel, label, n);
            ownerLabel[n] = '\0';
            // The log shows the label only when the caller asked for it; otherwise it shows "N/A"
            // even for a reserved line.
            owner.assign(label, n);
        }
    }
    *reserveState = reserved;
    logLocked(kName, "(): returning reserveState: ", reserved, ", owner: ", owner);
    return TRM_SUCCESS;
}

}  // namespace

}  // namespace talvern::trm

// Every export runs its body through guardedExport.
extern "C" TALVERN_TRM_API int32_t PXISA_ChassisTrig_SetReservation(uint32_t session, int32_t bus,
                                                                    int32_t line, int32_t reserve) {
    return talvern::trm::guardedExport([&] { return talvern::trm::setReservation(session, bus, line, reserve); });
}

extern "C" TALVERN_TRM_API int32_t PXISA_ChassisTrig_SetReservationMultiple(uint32_t session,
                                                                            int32_t numElements,
                                                                            const int32_t* busList,
                                                                            const int32_t* lineList,
                                                                            int32_t* failedIndex) {
    return talvern::trm::guardedExport([&] { return talvern::trm::setReservationMultiple(session, numElements, busList, lineList,
                                                    failedIndex); });
}

extern "C" TALVERN_TRM_API int32_t PXISA_ChassisTrig_GetLineInformation(
    uint32_t session, int32_t bus, int32_t line, int32_t* reserveState, int32_t* sourceBus,
    int32_t* sourceLine, char* ownerLabel) {
    return talvern::trm::guardedExport([&] { return talvern::trm::getLineInformation(session, bus, line, reserveState, sourceBus,
                                                sourceLine, ownerLabel); });
}
