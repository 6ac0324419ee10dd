// The system module entry of pxiesys.ini, as the set-up tool writes it.
#pragma once

#include <string>
#include <string_view>

namespace talvern::i2c {

// `text` (a pxiesys.ini, possibly empty) with the Vendor, Model and
// AddressInfo lines of its chassis slot 1 section set to the values given.
// The section is the first one whose header holds "Chassis" and "Slot1]" (the
// one the trigger manager reads). The old lines of those three keys in it go;
// the three new ones are written together, in that order, after its last
// non-empty line (the trigger manager stops at the first AddressInfo line, so
// that order makes it read these values); everything else is kept byte for
// byte. Without such a section a "[Chassis1Slot1]" section is appended. New
// lines end the way the file's first line does (CR LF when it has none).
std::string withSystemModuleEntry(std::string_view text, std::string_view vendor,
                                  std::string_view model, std::string_view addressInfo);

// Empty when `value` may be stored as a vendor or model (at most 23
// characters, registry key name rules, no double quote, no control
// character); otherwise why not.
std::string refusalOfName(std::string_view value);

// The same for AddressInfo (at most 259 characters, no double quote, no
// control character).
std::string refusalOfAddressInfo(std::string_view value);

}  // namespace talvern::i2c
