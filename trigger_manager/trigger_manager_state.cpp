// Checks of a state image read from the shared cache file.
#include <cstring>

#include "trigger_manager_state.h"

namespace talvern::trm {

namespace {

bool isFlag(std::uint8_t v) { return v == 0 || v == 1; }
bool isClientIndex(std::int32_t v) { return v >= 0 && v < kClientCount; }
// Labels are never empty, so an open session or a reservation that names an
// empty slot would hand its line to whichever label fills the slot next.
bool isRegisteredClient(const TriggerManagerState& s, std::int32_t v) {
    return isClientIndex(v) && s.clients[v].label[0] != '\0';
}
bool isBusOrLine(std::int8_t v) { return v >= 0 && v < kBusCount; }

// Most texts are empty: the first byte decides without a call.
template <std::size_t N>
bool isTerminated(const char (&text)[N]) {
    return text[0] == '\0' || std::memchr(text, '\0', N) != nullptr;
}

}  // namespace

bool isStateWellFormed(const TriggerManagerState& s) {
    if (s.magic != kStateMagic) return false;
    for (const ClientSlot& c : s.clients) {
        if (!isTerminated(c.label)) return false;
    }
    for (const SessionSlot& session : s.sessions) {
        if (session.inUse != 0 && !isRegisteredClient(s, session.client)) return false;
    }
    for (const TriggerBusEntry& bus : s.buses) {
        if (!isFlag(bus.valid)) return false;
        for (const TriggerLineEntry& line : bus.lines) {
            if (!isFlag(line.reserved) || !isFlag(line.routed)) return false;
            if (line.reserved && !isRegisteredClient(s, line.owner)) return false;
            if (line.routed && !(isBusOrLine(line.routeSourceBus) && isBusOrLine(line.routeSourceLine))) {
                return false;
            }
        }
    }
    return isTerminated(s.systemModuleVendor) && isTerminated(s.systemModuleModel) &&
           isTerminated(s.systemModuleLibrary) && isTerminated(s.systemModuleAddressInfo);
}

}  // namespace talvern::trm
