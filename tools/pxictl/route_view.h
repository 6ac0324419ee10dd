// The routing part of `pxictl show`: the routes, the bridge register shadows,
// and a picture of the segments and bridges with the lines they drive.
#pragma once

#include <ostream>

#include "trigger_manager_state.h"

namespace pxictl {

// Bridge (1..4) that joins the two buses, 0 when they are not neighbours with a bridge.
int bridgeBetween(int busA, int busB);

void showRoutesText(const talvern::trm::TriggerManagerState& s, std::ostream& out);
void showBridgePicture(const talvern::trm::TriggerManagerState& s, std::ostream& out);
// ",\n  \"bridgeCount\": ..., \"bridges\": [...], \"routes\": [...]" (to follow another member).
void showRoutesJson(const talvern::trm::TriggerManagerState& s, std::ostream& out);

}  // namespace pxictl
