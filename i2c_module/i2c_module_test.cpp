// The i2c system module natively, against a fake sysfs tree in a sandbox: the
// argument checks, the adapter lookup, the failures before any ioctl, and the
// pxiesys.ini entry of the set-up tool. The transfers themselves run against
// the kernel's i2c-stub in tests/kernel.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <talvern/system_module.h>

#include "dynamic_library.h"
#include "express_entry.h"
#include "i2c_adapter.h"
#include "i2c_status.h"
#include "i2c_transfer.h"
#include "test_support.h"

namespace talvern::i2c {
namespace {

namespace fs = std::filesystem;
using test::SandboxRoot;

// Neither status carries an errno, so statusOf adds nothing to the kind times 1000: kBad is 1000
// and kNoAdapter is 2000.
constexpr std::int32_t kBad = statusOf(Failure::BadArgument);
constexpr std::int32_t kNoAdapter = statusOf(Failure::AdapterNotFound);

// A sysfs with adapters the way the kernel lays them out: class entries are
// links into /sys/devices, each adapter directory has a "name" attribute.
class FakeSysfs : public ::testing::Test {
  protected:
    // Builds one adapter the kernel's way. For number 3 it makes
    // sys/devices/pci0000:00/0000:00:1f.4/i2c-3 with a name file holding the name plus a line end.
    // It then links sys/class/i2c-adapter/i2c-3 to that directory, so the code under test must
    // follow the class link to read the name.
    void addAdapter(unsigned number, const std::string& name) {
        const std::string id = "i2c-" + std::to_string(number);
        const std::string device = "sys/devices/pci0000:00/0000:00:1f.4/" + id;
        fs::create_directories(root_.under(device));
        // A failed ASSERT here ends only this helper, not the calling test, which then goes on
        // with an adapter that has no name file.
        ASSERT_TRUE(test::writeFile(root_.under(device + "/name"), name + "\n"));
        fs::create_directories(root_.under("sys/class/i2c-adapter"));
        // The target is relative: two levels up from sys/class/i2c-adapter is the sandbox's own
        // sys, so the link stays inside the sandbox.
        fs::create_symlink("../../devices/pci0000:00/0000:00:1f.4/" + id,
                           root_.under("sys/class/i2c-adapter/" + id));
    }
    // findAdapter, listAdapters and deviceNodePath resolve their paths inside this root, as the
    // deviceNodePath check in the lookup test shows; root_.under gives a path inside it.
    SandboxRoot root_;
};

// Operation 3 is a one-byte write and 4 a one-byte read, the same codes talvern-i2c passes. Each
// rejected row changes one argument of an accepted call, so its 1000 comes from that argument
// alone.
TEST(I2cArguments, RefusesEveryBadShapeAndAcceptsTheTwoTransfers) {
    std::int8_t byte = 0;
    std::int32_t one = 1, zero = 0;
    struct Case {
        const char* what;
        const char* addressInfo;
        std::int32_t operation, device, command, reserved, writeCount;
        const std::int8_t* writeData;
        std::int32_t* readCount;
        std::int8_t* readData;
        std::int32_t expected;
    };
    // Accepted addresses run from 0x03 to 0x77 and registers from 0 to 0xFF. 0xB0 is 0x58 shifted
    // left one bit, the form with the read/write bit included, so it lies above 0x77.
    const Case cases[] = {
        {"write", "i2c-0", 3, 0x58, 0x35, 0, 1, &byte, nullptr, nullptr, 0},
        {"read", "i2c-0", 4, 0x58, 0x34, 0, 0, nullptr, &one, &byte, 0},
        {"lowest address", "i2c-0", 4, 0x03, 0, 0, 0, nullptr, &one, &byte, 0},
        {"highest address, last register", "i2c-0", 3, 0x77, 0xFF, 0, 1, &byte, nullptr, nullptr, 0},
        {"no AddressInfo", nullptr, 3, 0x58, 0x35, 0, 1, &byte, nullptr, nullptr, kBad},
        {"operation 0", "i2c-0", 0, 0x58, 0x35, 0, 1, &byte, nullptr, nullptr, kBad},
        {"operation 5", "i2c-0", 5, 0x58, 0x35, 0, 1, &byte, nullptr, nullptr, kBad},
        {"address 0x02", "i2c-0", 4, 0x02, 0, 0, 0, nullptr, &one, &byte, kBad},
        {"address 0x78", "i2c-0", 3, 0x78, 0, 0, 1, &byte, nullptr, nullptr, kBad},
        {"8-bit address form", "i2c-0", 3, 0xB0, 0, 0, 1, &byte, nullptr, nullptr, kBad},
        {"negative address", "i2c-0", 3, -1, 0, 0, 1, &byte, nullptr, nullptr, kBad},
        {"register 256", "i2c-0", 3, 0x58, 0x100, 0, 1, &byte, nullptr, nullptr, kBad},
        {"negative register", "i2c-0", 4, 0x58, -1, 0, 0, nullptr, &one, &byte, kBad},
        {"reserved not 0", "i2c-0", 3, 0x58, 0x35, 1, 1, &byte, nullptr, nullptr, kBad},
        {"write of 0 bytes", "i2c-0", 3, 0x58, 0x35, 0, 0, &byte, nullptr, nullptr, kBad},
        {"write of 2 bytes", "i2c-0", 3, 0x58, 0x35, 0, 2, &byte, nullptr, nullptr, kBad},
        {"write without data", "i2c-0", 3, 0x58, 0x35, 0, 1, nullptr, nullptr, nullptr, kBad},
        {"read without count", "i2c-0", 4, 0x58, 0x34, 0, 0, nullptr, nullptr, &byte, kBad},
        {"read of 0 bytes", "i2c-0", 4, 0x58, 0x34, 0, 0, nullptr, &zero, &byte, kBad},
        {"read without buffer", "i2c-0", 4, 0x58, 0x34, 0, 0, nullptr, &one, nullptr, kBad},
        {"read with bytes to write", "i2c-0", 4, 0x58, 0x34, 0, 1, &byte, &one, &byte, kBad},
    };
    // checkArguments looks nothing up, so "i2c-0" need not exist and no sandbox is needed; a zero
    // result only means the arguments passed.
    for (const Case& c : cases) {
        EXPECT_EQ(checkArguments(c.addressInfo, c.operation, c.device, c.command, c.reserved,
                                 c.writeCount, c.writeData, c.readCount, c.readData),
                  c.expected)
            << c.what;
    }
}

// Only "i2c-" followed by a plain decimal number up to 1000000 counts. A leading zero, a sign, a
// space, another case, a path prefix or a value one past the limit each give nullopt.
TEST(I2cAdapterNumber, TakesOnlyThePlainForm) {
    const std::pair<const char*, std::optional<unsigned>> cases[] = {
        {"i2c-0", 0u},      {"i2c-17", 17u},    {"i2c-1000000", 1000000u},
        {"i2c-", {}},       {"i2c-01", {}},     {"i2c-1a", {}},
        {"i2c--1", {}},     {"i2c-+1", {}},     {" i2c-1", {}},
        {"i2c-1 ", {}},     {"I2C-1", {}},      {"i2c-1000001", {}},
        {"i2c-99999999", {}}, {"/dev/i2c-1", {}}, {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseAdapterNumber(text), expected) << text;
}

// Adapters 5 and 6 share a name, so a lookup by that name is ambiguous while their numbers are
// not.
TEST_F(FakeSysfs, FindsAnAdapterByNumberOrByItsExactName) {
    addAdapter(0, "SMBus I801 adapter at efa0");
    addAdapter(3, "SMBus stub driver");
    addAdapter(5, "Synopsys DesignWare I2C adapter");
    addAdapter(6, "Synopsys DesignWare I2C adapter");
    // Names are compared whole and with their case against the attribute with its line end
    // removed, so an input carrying that line end or a trailing space matches nothing.
    const std::pair<const char*, std::optional<unsigned>> cases[] = {
        {"i2c-3", 3u},
        {"i2c-0", 0u},
        {"SMBus stub driver", 3u},
        {"SMBus I801 adapter at efa0", 0u},
        {"i2c-4", {}},                      // no such adapter
        {"SMBus stub", {}},                 // names match whole
        {"smbus stub driver", {}},          // and with their case
        {"SMBus stub driver\n", {}},        // the attribute's line end is not part of the name
        {"SMBus stub driver ", {}},
        {"Synopsys DesignWare I2C adapter", {}},  // two adapters of that name
        {"i2c-5", 5u},                      // which the number still tells apart
        {"", {}},
    };
    for (const auto& [addressInfo, expected] : cases) {
        const AdapterLookup found = findAdapter(addressInfo);
        EXPECT_EQ(found.number, expected) << addressInfo;
        // The two fields exclude each other: a reason is given exactly when no number was found.
        EXPECT_EQ(found.why.empty(), found.number.has_value()) << addressInfo;
    }
    // For an ambiguous name the reason says that several adapters matched, not that none did.
    EXPECT_NE(findAdapter("Synopsys DesignWare I2C adapter").why.find("several"), std::string::npos);
    // The device node sits under the same root as the sysfs tree.
    EXPECT_EQ(deviceNodePath(3), root_.path() + "/dev/i2c-3");

    // The list is ordered by number, so with adapters 0, 3, 5 and 6 the second entry is adapter 3.
    const std::vector<AdapterInfo> all = listAdapters();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].number, 3u);
    EXPECT_EQ(all[1].name, "SMBus stub driver");
}

// No addAdapter call here, so the sandbox has no sys/class/i2c-adapter. Lookups by number and by
// name both fail, and the list comes back empty rather than as an error.
TEST_F(FakeSysfs, WithoutI2cSupportNoAdapterIsFound) {
    // No /sys/class/i2c-adapter at all: a kernel without i2c, or a container.
    EXPECT_FALSE(findAdapter("i2c-0").number);
    EXPECT_FALSE(findAdapter("SMBus stub driver").number);
    EXPECT_TRUE(listAdapters().empty());
}

// Through the library as the trigger manager loads it: every failure that
// comes before an ioctl has its own status, and the argument checks come
// before anything is looked up.
TEST_F(FakeSysfs, TheLoadedModuleReportsEachFailureBeforeTheBus) {
    // The built shared library is loaded and its entry point fetched by its published symbol name.
    // This exercises the exported extern "C" function rather than the C++ functions behind it.
    platform::DynamicLibrary library =
        platform::DynamicLibrary::load(test::sharedLibraryPath("TALVERNI2cSystemModule"));
    ASSERT_TRUE(library.isLoaded()) << library.errorText();
    auto operation = reinterpret_cast<PXISA_SystemModule_SMBusOperation_Fn>(
        library.symbol(PXISA_SYSTEM_MODULE_SMBUS_OPERATION_NAME));
    ASSERT_NE(operation, nullptr);

    // Adapter 0 exists in sysfs but has no /dev node, so opening it gives ENOENT. Adapter 1 has a
    // regular file there, which opens but fails the character-device check with ENODEV.
    addAdapter(0, "SMBus stub driver");  // no /dev/i2c-0: i2c-dev not loaded
    addAdapter(1, "SMBus I801 adapter at efa0");
    fs::create_directories(root_.under("dev"));
    ASSERT_TRUE(test::writeFile(root_.under("dev/i2c-1"), ""));  // not a character device

    std::int8_t byte = 0x11;
    std::int32_t count = 1;
    // Each call writes 0x11 to register 0x35 of the given device, varying only AddressInfo and the
    // device address.
    auto write = [&](const char* addressInfo, std::int32_t device) {
        return operation("any model", addressInfo, PXISA_SMBUS_OPERATION_WRITE_BYTE, device, 0x35, 0,
                         1, &byte, nullptr, nullptr);
    };
    // i2c-7 is not in sysfs and the name matches no adapter, so both calls stop at the lookup with
    // 2000.
    EXPECT_EQ(write("i2c-7", 0x58), kNoAdapter);
    EXPECT_EQ(write("no such adapter", 0x58), kNoAdapter);
    // Device 0x80 is above 0x77. The result is 1000, not 2000, although i2c-7 is also missing,
    // because the argument check runs before the lookup.
    EXPECT_EQ(write("i2c-7", 0x80), kBad);  // checked before the lookup
    // The name resolves to adapter 0, so the failure comes from opening its missing node, with
    // ENOENT added to 3000.
    EXPECT_EQ(write("SMBus stub driver", 0x58), statusOf(Failure::CannotOpen, ENOENT));
    EXPECT_EQ(operation("any model", "i2c-0", PXISA_SMBUS_OPERATION_READ_BYTE, 0x58, 0x34, 0, 0,
                        nullptr, &count, &byte),
              statusOf(Failure::CannotOpen, ENOENT));
    EXPECT_EQ(write("i2c-1", 0x58), statusOf(Failure::CannotOpen, ENODEV));
    // A failed read leaves the caller's byte and count alone.
    EXPECT_EQ(byte, 0x11);
    EXPECT_EQ(count, 1);

    // Root is not held back by file mode bits, so the EACCES case runs only for other users; chmod
    // 0 removes every permission and the O_RDWR open then fails.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(root_.under("dev/i2c-1").c_str(), 0), 0);
        EXPECT_EQ(write("i2c-1", 0x58), statusOf(Failure::CannotOpen, EACCES));
    }
}

// Each status is the kind times 1000 plus the errno: BusError with ENXIO gives 5006, and
// DeviceBusy with EBUSY gives 4016.
TEST(I2cStatus, KeepsTheKernelsErrorNumberReadable) {
    EXPECT_EQ(statusOf(Failure::BusError, ENXIO), 5006);
    EXPECT_EQ(statusOf(Failure::DeviceBusy, EBUSY), 4016);
    EXPECT_EQ(statusOf(Failure::BadArgument), 1000);
    // statusOf keeps only errno values from 1 to 999, so 5000 is dropped rather than turning 3000
    // into 8000.
    EXPECT_EQ(statusOf(Failure::CannotOpen, 5000), 3000);  // no number that would spill into the kind
    EXPECT_NE(statusText(5006).find("no acknowledge"), std::string::npos);
    EXPECT_NE(statusText(5006).find("errno 6"), std::string::npos);
    EXPECT_NE(statusText(3013).find("cannot open"), std::string::npos);
    // Status 1000 has errno 0, so statusText adds no errno part.
    EXPECT_EQ(statusText(1000).find("errno"), std::string::npos);
    // Status 7 has kind 0, which matches no Failure, so the text calls it unknown.
    EXPECT_NE(statusText(7).find("unknown"), std::string::npos);
}

// Each case checks the text withSystemModuleEntry produces. Its result is then fed back in and
// must come out unchanged.
TEST(I2cExpressEntry, SetsTheSlot1EntryAndKeepsTheRest) {
    struct Case {
        const char* what;
        std::string before, after;
    };
    // The file's line ends are kept, and CRLF is used when there is no file. A new section is
    // appended after a blank line, and SlotType is written only when the section is created. Other
    // keys keep their place ahead of Vendor, Model and AddressInfo. A [Chassis2Slot1] section
    // takes the entry, and no [Chassis1Slot1] is added.
    const Case cases[] = {
        {"no file yet", "",
         "[Chassis1Slot1]\r\nSlotType = \"System Module\"\r\nVendor = \"V\"\r\nModel = \"M\"\r\n"
         "AddressInfo = \"i2c-2\"\r\n"},
        {"no slot 1 section, LF lines, no final line end", "[System]\nVersion = \"1.0\"",
         "[System]\nVersion = \"1.0\"\n\n[Chassis1Slot1]\nSlotType = \"System Module\"\nVendor = \"V\"\n"
         "Model = \"M\"\nAddressInfo = \"i2c-2\"\n"},
        {"entry replaced, order fixed, other keys and sections kept",
         "[Chassis1]\r\nModel = \"chassis\"\r\n\r\n[Chassis1Slot1]\r\nAddressInfo = \"sim:smbus0\"\r\n"
         "Vendor = \"Talvern\"\r\nModelInstance = \"1\"\r\nModel = \"Simulated SM\"\r\n\r\n"
         "[Chassis1Slot2]\r\nVendor = \"other\"\r\n",
         "[Chassis1]\r\nModel = \"chassis\"\r\n\r\n[Chassis1Slot1]\r\nModelInstance = \"1\"\r\n"
         "Vendor = \"V\"\r\nModel = \"M\"\r\nAddressInfo = \"i2c-2\"\r\n\r\n"
         "[Chassis1Slot2]\r\nVendor = \"other\"\r\n"},
        {"slot 1 section last, without a final line end",
         "[Chassis2Slot1]\nSlotType = \"System Module\"",
         "[Chassis2Slot1]\nSlotType = \"System Module\"\nVendor = \"V\"\nModel = \"M\"\nAddressInfo = \"i2c-2\"\n"},
    };
    // A second pass over the result must change nothing, so installing twice leaves pxiesys.ini as
    // it was.
    for (const Case& c : cases) {
        const std::string once = withSystemModuleEntry(c.before, "V", "M", "i2c-2");
        EXPECT_EQ(once, c.after) << c.what;
        EXPECT_EQ(withSystemModuleEntry(once, "V", "M", "i2c-2"), once) << c.what << ": twice";
    }
}

// An empty refusal means accepted. Names of 23 characters pass, while names of 24, empty names,
// "..", and names with a slash, backslash, quote or line end are refused. An AddressInfo that is
// empty, holds a quote or is 260 characters long is refused too.
TEST(I2cExpressEntry, RefusesValuesTheTriggerManagerOrTheRegistryCannotTake) {
    EXPECT_EQ(refusalOfName("Talvern"), "");
    EXPECT_EQ(refusalOfName(std::string(23, 'x')), "");
    for (const std::string& bad : {std::string(), std::string(24, 'x'), std::string("a/b"),
                                  std::string("a\\b"), std::string(".."), std::string("a\"b"),
                                  std::string("a\nb")}) {
        EXPECT_NE(refusalOfName(bad), "") << bad;
    }
    EXPECT_EQ(refusalOfAddressInfo("SMBus I801 adapter at efa0"), "");
    EXPECT_NE(refusalOfAddressInfo(std::string(260, 'x')), "");
    EXPECT_NE(refusalOfAddressInfo("i2c-1\""), "");
    EXPECT_NE(refusalOfAddressInfo(""), "");
}

}  // namespace
}  // namespace talvern::i2c
