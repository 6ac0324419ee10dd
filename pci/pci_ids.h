// Pure parses and formats of the PCI identification texts, apart from any I/O
// so they can be table-tested.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvern::pci {

struct HardwareIdFields {
    std::int32_t vendorId = 0;
    std::int32_t deviceId = 0;
    std::int32_t subsystemId = 0;        // first four digits after "SUBSYS_"
    std::int32_t subsystemVendorId = 0;  // last four digits after "SUBSYS_"
};

// Scans "PCI\VEN_%04x&DEV_%4x&SUBSYS_%04x%04x" with the C library's rules and
// returns how many fields were converted (0..4). Fields not converted keep
// their value in `out`.
int parseHardwareId(const std::string& text, HardwareIdFields* out);

struct LocationFields {
    std::int32_t bus = 0;
    std::int32_t device = 0;
    std::int32_t function = 0;
};

// Scans "PCI bus %d, device %d, function %d"; returns the fields converted (0..3).
int parseLocation(const std::string& text, LocationFields* out);

// Scans an instance ID with "PCI\VEN_%04x&DEV_%04x"; returns the fields converted (0..2).
int parseInstanceId(const std::string& text, std::int32_t* vendorId, std::int32_t* deviceId);

// A PCI address "DDDD:BB:DD.F" (hex, as sysfs names devices).
struct PciAddress {
    std::uint32_t domain = 0;
    std::uint32_t bus = 0;
    std::uint32_t device = 0;
    std::uint32_t function = 0;
};
std::optional<PciAddress> parsePciAddress(const std::string& name);

// "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssSSSS&REV_rr" in upper-case hex, with ssss
// the subsystem device and SSSS the subsystem vendor, as Windows lists it.
std::string formatHardwareId(std::uint32_t vendor, std::uint32_t device,
                             std::uint32_t subsystemVendor, std::uint32_t subsystemDevice,
                             std::uint32_t revision);

// "PCI bus B, device D, function F" in decimal.
std::string formatLocation(const PciAddress& address);

// The address text "DDDD:BB:DD.F" in lower-case hex.
std::string formatPciAddress(const PciAddress& address);

}  // namespace talvern::pci
