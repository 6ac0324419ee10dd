// The routing part of `pxictl show`: the routes, the bridge register shadows,
// and a picture of the segments and bridges with the lines they drive.
#pragma once

#include <ostream>

#include <talvern/trigger_state.h>

namespace pxictl {

void showRoutesText(const TALVERN_TriggerState& s, std::ostream& out);
void showBridgePicture(const TALVERN_TriggerState& s, std::ostream& out);
// ",\n  \"bridgeCount\": ..., \"bridges\": [...], \"routes\": [...]" (to follow another member).
void showRoutesJson(const TALVERN_TriggerState& s, std::ostream& out);

}  // namespace pxictl
