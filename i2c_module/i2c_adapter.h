// Which i2c adapter an AddressInfo text names, found through sysfs.
//
// AddressInfo is either "i2c-N" or an adapter's name exactly as
// /sys/class/i2c-adapter/i2c-N/name gives it (without its line end), so a bus
// that the kernel numbered differently after a restart is still found by
// name. Every path is taken under TALVERN_ROOT when it is set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvern::i2c {

// N of "i2c-N" (decimal digits only, no sign, no leading zero but "0",
// at most 1000000); nullopt for any other text.
std::optional<unsigned> parseAdapterNumber(std::string_view text);

struct AdapterLookup {
    std::optional<unsigned> number;  // the adapter, when exactly one matched
    std::string why;                 // when none did: what went wrong, for people
};

// Looks `addressInfo` up among the adapters the kernel lists.
AdapterLookup findAdapter(std::string_view addressInfo);

struct AdapterInfo {
    unsigned number = 0;
    std::string name;
};

// Every adapter with its name, by number; empty when sysfs lists none.
std::vector<AdapterInfo> listAdapters();

// The character device of adapter `number`: /dev/i2c-N under the root.
std::string deviceNodePath(unsigned number);

}  // namespace talvern::i2c
