// The trigger lines of the valid buses, as pxictl show draws them.
#pragma once

#include <ostream>

#include <talvern/trigger_state.h>

namespace pxictl {

// A table with one column per valid bus and one row per line: who holds each
// line and, for a line that receives a route, where the trigger comes from.
void showLinesText(const TALVERN_TriggerState& s, std::ostream& out);
// "buses": [{"bus": B, "lines": [...]}, ...] for the valid buses (no leading
// or trailing comma; the caller places it among the other members).
void showLinesJson(const TALVERN_TriggerState& s, std::ostream& out);

}  // namespace pxictl
