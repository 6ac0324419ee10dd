// The identification parses, as tables of texts the device tree can return.
#include "pci_ids.h"

#include <gtest/gtest.h>

namespace talvern::pci {
namespace {

// Each row gives a text, the count parseHardwareId must return and the four fields it must leave;
// a fresh zeroed HardwareIdFields is passed per row, so the zeros in the table also check that
// fields past the returned count are never written.
TEST(PciIds, HardwareIdParse) {
    struct Case {
        const char* text;
        int fields;
        HardwareIdFields expected;
    };
    const Case cases[] = {
        {"PCI\\VEN_12D8&DEV_E112&SUBSYS_C102FA01&REV_01", 4, {0x12D8, 0xE112, 0xC102, 0xFA01}},
        {"PCI\\VEN_f00d&DEV_8724&SUBSYS_c102fa01", 4, {0xF00D, 0x8724, 0xC102, 0xFA01}},
        {"PCI\\VEN_F00D&DEV_2608&SUBSYS_00000000&REV_00", 4, {0xF00D, 0x2608, 0, 0}},
        // Only the digits after SUBSYS_ that are there count.
        {"PCI\\VEN_F00D&DEV_2608&SUBSYS_C1", 3, {0xF00D, 0x2608, 0xC1, 0}},
        {"PCI\\VEN_F00D&DEV_2608", 2, {0xF00D, 0x2608, 0, 0}},
        {"PCI\\VEN_F00D&CC_0604", 1, {0xF00D, 0, 0, 0}},
        {"ACPI\\PNP0A08", 0, {}},
        {"", 0, {}},
        // Four digits at most per field: the fifth belongs to the next literal.
        {"PCI\\VEN_12D8F&DEV_E112", 1, {0x12D8, 0, 0, 0}},
    };
    // Every field is compared on its own, with the text streamed as the message so a failing row
    // names itself; for the empty text the test requires 0, where the C library's scanf itself
    // would report EOF.
    for (const Case& c : cases) {
        HardwareIdFields f;
        EXPECT_EQ(parseHardwareId(c.text, &f), c.fields) << c.text;
        EXPECT_EQ(f.vendorId, c.expected.vendorId) << c.text;
        EXPECT_EQ(f.deviceId, c.expected.deviceId) << c.text;
        EXPECT_EQ(f.subsystemId, c.expected.subsystemId) << c.text;
        EXPECT_EQ(f.subsystemVendorId, c.expected.subsystemVendorId) << c.text;
    }
}

// "PCI bus x" stops at the first %d, so no field is converted; the text starting with '@' fails
// the literal "PCI bus " at its first character, so an unexpanded text with %1 placeholders yields
// nothing rather than a partial location.
TEST(PciIds, LocationParse) {
    struct Case {
        const char* text;
        int fields;
        LocationFields expected;
    };
    const Case cases[] = {
        {"PCI bus 3, device 0, function 0", 3, {3, 0, 0}},
        {"PCI bus 255, device 31, function 7", 3, {255, 31, 7}},
        {"PCI bus 12, device 4", 2, {12, 4, 0}},
        {"PCI bus x, device 4, function 1", 0, {}},
        {"@System32\\drivers\\pci.sys,#65536;PCI bus %1, device %2, function %3;(0,28,0)", 0, {}},
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        LocationFields f;
        EXPECT_EQ(parseLocation(c.text, &f), c.fields) << c.text;
        EXPECT_EQ(f.bus, c.expected.bus) << c.text;
        EXPECT_EQ(f.device, c.expected.device) << c.text;
        EXPECT_EQ(f.function, c.expected.function) << c.text;
    }
}

// The format ends after the device ID, so anything after it (revision, the part after the
// backslash) is ignored; lower-case hex such as "12d8" converts to the same 0x12D8.
TEST(PciIds, InstanceIdParse) {
    struct Case {
        const char* text;
        int fields;
        std::int32_t vendor;
        std::int32_t device;
    };
    const Case cases[] = {
        {"PCI\\VEN_12D8&DEV_E112&SUBSYS_00000000&REV_02\\4&2AB2A2B&0&00E4", 2, 0x12D8, 0xE112},
        {"PCI\\VEN_12D8&DEV_E112&SUBSYS_00000000&REV_00\\0000:04:00.0", 2, 0x12D8, 0xE112},
        {"PCI\\VEN_12d8&DEV_e112", 2, 0x12D8, 0xE112},
        {"PCI\\VEN_12D8", 1, 0x12D8, 0},
        {"ROOT\\SYSTEM\\0001", 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::int32_t vendor = 0, device = 0;
        EXPECT_EQ(parseInstanceId(c.text, &vendor, &device), c.fields) << c.text;
        EXPECT_EQ(vendor, c.vendor) << c.text;
        EXPECT_EQ(device, c.device) << c.text;
    }
}

// The address must survive a format round trip unchanged, and formatLocation must print bus 0x1f
// as decimal 31.
TEST(PciIds, AddressParse) {
    const auto a = parsePciAddress("0000:1f:02.7");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->bus, 0x1Fu);
    EXPECT_EQ(a->device, 2u);
    EXPECT_EQ(a->function, 7u);
    EXPECT_EQ(formatPciAddress(*a), "0000:1f:02.7");
    EXPECT_EQ(formatLocation(*a), "PCI bus 31, device 2, function 7");
    // The test requires refusal of a missing function, function 8, device 0x20, a non-hex digit
    // and names that are not addresses at all.
    for (const char* bad : {"0000:1f:02", "0000:1f:02.8", "0000:1f:20.0", "0000:1g:02.0",
                            "pci0000:00", "power", ""}) {
        EXPECT_FALSE(parsePciAddress(bad).has_value()) << bad;
    }
}

// formatHardwareId takes the subsystem vendor before the subsystem device but writes the device
// first: vendor 0xfa01 and device 0xc102 give "SUBSYS_C102FA01", which parses back as subsystemId
// 0xC102 and subsystemVendorId 0xFA01; revision 0x2 is padded to "02".
TEST(PciIds, HardwareIdFormatPutsSubsystemDeviceFirst) {
    const std::string text = formatHardwareId(0x12d8, 0xe112, 0xfa01, 0xc102, 0x2);
    EXPECT_EQ(text, "PCI\\VEN_12D8&DEV_E112&SUBSYS_C102FA01&REV_02");
    HardwareIdFields f;
    ASSERT_EQ(parseHardwareId(text, &f), 4);
    EXPECT_EQ(f.subsystemId, 0xC102);
    EXPECT_EQ(f.subsystemVendorId, 0xFA01);
}

}  // namespace
}  // namespace talvern::pci
