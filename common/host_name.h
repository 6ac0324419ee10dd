// The host program's path as the library frames log it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvern::common {

// A fixed buffer, constant-initialised and never destroyed: the process-end
// notification is logged after the library's static objects were destroyed,
// and must still read the name. Longer paths are cut to the buffer.
class HostName {
public:
    constexpr HostName() = default;

    HostName& operator=(std::string_view name) {
        const std::size_t n = name.size() < kCapacity - 1 ? name.size() : kCapacity - 1;
        for (std::size_t i = 0; i < n; ++i) text_[i] = name[i];
        text_[n] = '\0';
        return *this;
    }
    std::string str() const { return text_; }

private:
    static constexpr std::size_t kCapacity = 4096;
    char text_[kCapacity] = "N/A";
};

}  // namespace talvern::common
