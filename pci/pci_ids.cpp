/*
 * Parses and formats the text forms of PCI identity: hardware IDs, location strings, instance IDs
 * and sysfs addresses. Each parser fills the fields sscanf matched, in order, leaves the rest of
 * `out` as it was, and returns the match count. That count is clamped to 0 when sscanf reports end
 * of input. The formatters mask each field to its width, so every output fits its fixed buffer.
 */
#include "pci_ids.h"

#include <cstdio>

namespace talvern::pci {

// SUBSYS holds the subsystem device first: "SUBSYS_C102FA01" gives subsystemId 0xC102 and
// subsystemVendorId 0xFA01, and a full match returns 4.
int parseHardwareId(const std::string& text, HardwareIdFields* out) {
    unsigned vendor = 0, device = 0, subsystem = 0, subsystemVendor = 0;
    const int n = std::sscanf(text.c_str(), "PCI\\VEN_%04x&DEV_%4x&SUBSYS_%04x%04x", &vendor,
                              &device, &subsystem, &subsystemVendor);
    if (n >= 1) out->vendorId = static_cast<std::int32_t>(vendor);
    if (n >= 2) out->deviceId = static_cast<std::int32_t>(device);
    if (n >= 3) out->subsystemId = static_cast<std::int32_t>(subsystem);
    if (n >= 4) out->subsystemVendorId = static_cast<std::int32_t>(subsystemVendor);
    // sscanf returns EOF, a negative value, on an empty string; that case counts as no fields.
    return n < 0 ? 0 : n;
}

// "PCI bus 3, device 1, function 0" fills all three fields and returns 3.
int parseLocation(const std::string& text, LocationFields* out) {
    int bus = 0, device = 0, function = 0;
    const int n =
        std::sscanf(text.c_str(), "PCI bus %d, device %d, function %d", &bus, &device, &function);
    if (n >= 1) out->bus = bus;
    if (n >= 2) out->device = device;
    if (n >= 3) out->function = function;
    return n < 0 ? 0 : n;
}

int parseInstanceId(const std::string& text, std::int32_t* vendorId, std::int32_t* deviceId) {
    unsigned vendor = 0, device = 0;
    const int n = std::sscanf(text.c_str(), "PCI\\VEN_%04x&DEV_%04x", &vendor, &device);
    if (n >= 1) *vendorId = static_cast<std::int32_t>(vendor);
    if (n >= 2) *deviceId = static_cast<std::int32_t>(device);
    return n < 0 ? 0 : n;
}

namespace {

// Reads `count` hex digits in either case; any other character fails. The callers check the length
// first, so `s[i]` stays in range.
bool hexDigits(const std::string& s, std::size_t from, std::size_t count, std::uint32_t* value) {
    std::uint32_t v = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = s[i];
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return false;
        v = v * 16 + d;
    }
    *value = v;
    return true;
}

}  // namespace

std::optional<PciAddress> parsePciAddress(const std::string& name) {
    // Exactly "DDDD:BB:DD.F": anything else in a sysfs directory is not a device.
    if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.')
        return std::nullopt;
    PciAddress a;
    if (!hexDigits(name, 0, 4, &a.domain) || !hexDigits(name, 5, 2, &a.bus) ||
        !hexDigits(name, 8, 2, &a.device) || !hexDigits(name, 11, 1, &a.function)) {
        return std::nullopt;
    }
    // The device number has five bits and the function three, so "0000:00:20.0" is rejected.
    if (a.device > 0x1f || a.function > 7) return std::nullopt;
    return a;
}

// Prints the subsystem device before the subsystem vendor. The masks keep the text at 44
// characters, well within the buffer.
std::string formatHardwareId(std::uint32_t vendor, std::uint32_t device,
                             std::uint32_t subsystemVendor, std::uint32_t subsystemDevice,
                             std::uint32_t revision) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X",
                  vendor & 0xFFFFu, device & 0xFFFFu, subsystemDevice & 0xFFFFu,
                  subsystemVendor & 0xFFFFu, revision & 0xFFu);
    return buffer;
}

// Prints in decimal: bus 0x0a gives "PCI bus 10".
std::string formatLocation(const PciAddress& address) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "PCI bus %u, device %u, function %u", address.bus,
                  address.device, address.function);
    return buffer;
}

// Lower-case hex in the sysfs form; bus 4, device 0, function 0 in domain 0 gives "0000:04:00.0".
std::string formatPciAddress(const PciAddress& address) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%04x:%02x:%02x.%x", address.domain & 0xFFFFu,
                  address.bus & 0xFFu, address.device & 0x1Fu, address.function & 7u);
    return buffer;
}

}  // namespace talvern::pci
