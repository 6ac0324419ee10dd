// Adapter lookup in /sys/class/i2c-adapter (under the root override).
#include "i2c_adapter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "paths.h"

namespace talvern::i2c {

namespace {

// Seven digits would allow up to 9999999, so this limit is checked after parsing.
constexpr unsigned kLargestAdapterNumber = 1000000;

std::string adapterClassDir() {
    return platform::fixedPath(platform::FixedPath::SysfsRoot) + "/class/i2c-adapter";
}

// The first line of the adapter's "name" attribute; nullopt when it cannot be
// read. The kernel keeps adapter names under 48 bytes; more is not a name.
std::optional<std::string> readAdapterName(unsigned number) {
    const std::string path = adapterClassDir() + "/i2c-" + std::to_string(number) + "/name";
    // O_NONBLOCK keeps the open from waiting when something other than a regular file sits at the
    // path; fstat then limits the read to regular files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    char buffer[257];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do {
            // One read of at most 256 bytes, retried when a signal interrupts it. No terminator is
            // written; the view below takes n as its length.
            n = ::read(fd, buffer, sizeof(buffer) - 1);
        } while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    // n is still -1 when fstat failed or the node is not a regular file, which gives nullopt.
    if (n < 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    // Without a newline, find returns npos and substr keeps the whole text.
    text = text.substr(0, text.find('\n'));
    return std::string(text);
}

}  // namespace

std::optional<unsigned> parseAdapterNumber(std::string_view text) {
    constexpr std::string_view prefix = "i2c-";
    // Needs "i2c-" plus at least one more character, so "i2c-" alone is refused.
    if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view digits = text.substr(prefix.size());
    // Leading zeros are refused so each number has one spelling: "i2c-0" passes and "i2c-07" does
    // not. Seven digits at most cannot overflow value.
    if (digits.size() > 7 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // For example, "i2c-1000000" is accepted and "i2c-1000001" is refused.
    if (value > kLargestAdapterNumber) return std::nullopt;
    return value;
}

std::vector<AdapterInfo> listAdapters() {
    std::vector<AdapterInfo> adapters;
    DIR* dir = ::opendir(adapterClassDir().c_str());
    if (dir == nullptr) return adapters;
    for (const dirent* e; (e = ::readdir(dir)) != nullptr;) {
        // ".", ".." and every other name that is not i2c-N are skipped. An adapter whose name
        // attribute cannot be read is left out.
        const std::optional<unsigned> number = parseAdapterNumber(e->d_name);
        if (!number) continue;
        if (std::optional<std::string> name = readAdapterName(*number)) {
            adapters.push_back({*number, std::move(*name)});
        }
    }
    ::closedir(dir);
    // readdir returns entries in no set order, so the list is sorted by number.
    std::sort(adapters.begin(), adapters.end(),
              [](const AdapterInfo& a, const AdapterInfo& b) { return a.number < b.number; });
    return adapters;
}

AdapterLookup findAdapter(std::string_view addressInfo) {
    AdapterLookup result;
    if (addressInfo.empty()) {
        result.why = "AddressInfo is empty";
        return result;
    }
    // An AddressInfo of the form i2c-N names the adapter directly. It only has to exist as a
    // directory; its name attribute is not read.
    if (const std::optional<unsigned> number = parseAdapterNumber(addressInfo)) {
        struct stat st;
        const std::string dir = adapterClassDir() + "/i2c-" + std::to_string(*number);
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            result.number = number;
        } else {
            result.why = "no adapter " + std::string(addressInfo) + " in " + adapterClassDir();
        }
        return result;
    }
    // Otherwise the value must equal the whole first line of exactly one adapter's name.
    const std::vector<AdapterInfo> adapters = listAdapters();
    for (const AdapterInfo& a : adapters) {
        if (a.name != addressInfo) continue;
        if (result.number) {
            // Two adapters of one name: guessing could program the wrong bus.
            result.number.reset();
            result.why = "several adapters are named \"" + std::string(addressInfo) +
                         "\"; name one as i2c-N";
            return result;
        }
        result.number = a.number;
    }
    if (!result.number) {
        result.why = "no adapter named \"" + std::string(addressInfo) + "\" in " + adapterClassDir();
    }
    return result;
}

std::string deviceNodePath(unsigned number) {
    // Builds the device node path under the root override; the number is not checked here.
    return platform::rootOverride() + "/dev/i2c-" + std::to_string(number);
}

}  // namespace talvern::i2c
