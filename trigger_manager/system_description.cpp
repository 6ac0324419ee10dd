// The system description (pxisys.ini): the trigger bus and bridge topology.
#include <cstring>

#include "trigger_manager_internal.h"

namespace talvern::trm {

void parseSystemFile() {
    logLocked("parseSystemFile(): parsing system file");
    TriggerManagerState& s = state();
    std::memset(&s, 0, sizeof(s));
    s.magic = kStateMagic;
}

}  // namespace talvern::trm
