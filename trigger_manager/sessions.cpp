// Clients and sessions: PXISA_ChassisTrig_OpenChassis, PXISA_ChassisTrig_CloseChassis
// and the session check every other call starts with.
#include <cstring>
#include <string>

#include "log.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

std::int32_t checkSession(std::uint32_t session) {
    if (session > static_cast<std::uint32_t>(kSessionCount - 1)) {
        logLocked("checkSession() invalid session ID");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    if (readState().sessions[session].inUse == 0) {
        logLocked("checkSession() session already closed");
        return TRM_ERROR_SESSION_CLOSED;
    }
    return TRM_SUCCESS;
}

int addClient(const char* label) {
    TriggerManagerState& s = state();
    for (int i = 0; i < kClientCount; ++i) {
        if (std::strcmp(s.clients[i].label, label) == 0) return i;
    }
    for (int i = 0; i < kClientCount; ++i) {
        if (s.clients[i].label[0] == '\0') {
            std::strcpy(s.clients[i].label, label);  // length checked by the caller: at most 256
            return i;
        }
    }
    logLocked("addClient(): all client slots are full");
    return -1;
}

int addSession() {
    TriggerManagerState& s = state();
    for (int i = 0; i < kSessionCount; ++i) {
        if (s.sessions[i].inUse == 0) return i;
    }
    logLocked("addSession(): all session slots are full");
    return -1;
}

namespace {

std::int32_t openChassis(std::int32_t chassis, const char* clientLabel, std::int32_t* sessionId) {
    // Measured before anything else reads it: a label without a NUL may end at
    // the end of the caller's memory, so no byte past the longest label plus
    // one is looked at.
    const std::size_t labelLength = clientLabel != nullptr ? ::strnlen(clientLabel, kLabelSize) : 0;
    EntryLines entry("PXISA_ChassisTrig_OpenChassis(", chassis, ", ", EscapedText{std::string_view(clientLabel != nullptr ? clientLabel : "", labelLength)}, ")");
    entry.add("Driver version: ", versionText());
    if (clientLabel == nullptr || labelLength == 0 || labelLength > kLabelSize - 1) {
        entry.logUnlocked("PXISA_ChassisTrig_OpenChassis(): invalid clientLabel");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    // Without somewhere to put the ID, a session would be opened that nobody can close.
    if (sessionId == nullptr) {
        entry.logUnlocked("PXISA_ChassisTrig_OpenChassis(): invalid sessionId");
        return TRM_ERROR_INVALID_PARAMETER;
    }
    CallFrame frame("PXISA_ChassisTrig_OpenChassis", &entry);
    const int client = addClient(clientLabel);
    if (client < 0) return TRM_ERROR_FAILED;
    const int session = addSession();
    if (session < 0) return TRM_ERROR_FAILED;
    SessionSlot& slot = state().sessions[session];
    slot.client = client;
    slot.inUse = 1;
    writeCache();
    *sessionId = session;
    logLocked("PXISA_ChassisTrig_OpenChassis(): success: returning session ID: ", session);
    return TRM_SUCCESS;
}

std::int32_t closeChassis(std::uint32_t session) {
    EntryLines entry("PXISA_ChassisTrig_CloseChassis( session: ", session, ")");
    CallFrame frame("PXISA_ChassisTrig_CloseChassis", &entry);
    const std::int32_t status = checkSession(session);
    if (status != TRM_SUCCESS) return status;
    state().sessions[session].inUse = 0;
    writeCache();
    logLocked("PXISA_ChassisTrig_CloseChassis(): session successfully closed");
    return TRM_SUCCESS;
}

}  // namespace

}  // namespace talvern::trm

// Every export runs its body through guardedExport.
extern "C" TALVERN_TRM_API int32_t PXISA_ChassisTrig_OpenChassis(int32_t chassis, const char* clientLabel,
                                                                 int32_t* sessionId) {
    return talvern::trm::guardedExport([&] { return talvern::trm::openChassis(chassis, clientLabel, sessionId); });
}

extern "C" TALVERN_TRM_API int32_t PXISA_ChassisTrig_CloseChassis(uint32_t session) {
    return talvern::trm::guardedExport([&] { return talvern::trm::closeChassis(session); });
}
