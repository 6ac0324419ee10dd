// System module discovery (pxiesys.ini, the registry), SMBus transfers through
// the simulated system module, and the rebuild that uses them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "files.h"
#include "log.h"
#include "named_lock.h"
#include "paths.h"
#include "sim_chassis_fixture.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace talvern::trm::test {
namespace {

// Whether this process has the library at `path` loaded now (without loading it).
bool isLoaded(const std::string& path) {
#if defined(_WIN32)
    // GetModuleHandleA returns a handle only for a module this process has already mapped, and
    // never loads one, so the check leaves the state it inspects unchanged.
    return GetModuleHandleA(path.c_str()) != nullptr;
#else
    // With RTLD_NOLOAD, dlopen returns a handle only when the library is already mapped. That
    // handle still raises the library's reference count, so it is closed at once to leave the
    // count as it was.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
#endif
}

using Outcome = ExpressDescription::Outcome;

// quotedValue takes the text between the first and the last double quote, everything after a lone
// quote, or the whole line when there is none. For `Vendor = "Talvern` the first and last quote
// are both at index 9, so the result is substr(10), "Talvern". Two adjacent quotes give last -
// first - 1 = 0 characters.
TEST(QuotedValue, FirstToLastQuoteOrAfterASingleOneOrTheWholeLine) {
    EXPECT_EQ(quotedValue(R"(Vendor = "Talvern")"), "Talvern");
    // The inner quotes survive because the end is found with rfind, not with a second find.
    EXPECT_EQ(quotedValue(R"(Model = "A "B" C")"), R"(A "B" C)");
    EXPECT_EQ(quotedValue(R"(Vendor = "Talvern)"), "Talvern");
    EXPECT_EQ(quotedValue("Vendor = Talvern"), "Vendor = Talvern");
    EXPECT_EQ(quotedValue(R"(Vendor = "")"), "");
}

// A null expected string means the matching optional must stay empty, not hold an empty string.
struct ExpressCase {
    const char* name;
    const char* text;
    Outcome outcome;
    const char* vendor;  // null: not found
    const char* model;
    const char* addressInfo;
};

// Each case runs the line-by-line scan that starts at the first line containing both "Slot1]" and
// "Chassis". Every later line is tried for Vendor, then Model without Instance, then AddressInfo,
// and the scan stops at the first AddressInfo.
TEST(ParseExpressSystemDescription, SlotSearchLineTestsAndValues) {
    // Section headers end nothing, so the later-section case has its vendor replaced by "W".
    // "Slot10]" does not contain "Slot1]". A refusal returns at once: values seen before it stay
    // set, and later ones are never read, which is why the refused vendor case keeps model "M".
    const ExpressCase cases[] = {
        {"plain CRLF",
         "[Chassis1Slot1]\r\nVendor = \"V\"\r\nModel = \"M\"\r\nAddressInfo = \"A 1\"\r\n",
         Outcome::Found, "V", "M", "A 1"},
        {"address info in a later section",
         "[Chassis1Slot1]\nVendor = \"V\"\nModel = \"M\"\n[Chassis1Slot2]\nVendor = "
         "\"W\"\nAddressInfo = \"X\"\n",
         Outcome::Found, "W", "M", "X"},
        {"model with instance is skipped",
         "[Chassis1Slot1]\nModel = \"M\"\nModelInstance = \"2\"\nAddressInfo = \"A\"\n",
         Outcome::Found, nullptr, "M", "A"},
        {"vendor after address info is not read",
         "[Chassis1Slot1]\nAddressInfo = \"A\"\nVendor = \"late\"\n", Outcome::Found, nullptr,
         nullptr, "A"},
        {"unquoted vendor is the whole line",
         "[Chassis1Slot1]\nVendor = Talvern\nAddressInfo = \"A\"\n", Outcome::Found,
         "Vendor = Talvern", nullptr, "A"},
        {"one line sets all three", "[Chassis1Slot1]\nVendorModelAddressInfo \"Z\"\n",
         Outcome::Found, "Z", "Z", "Z"},
        {"first slot-1 line of any chassis",
         "[Chassis3Slot1]\nVendor = \"3\"\nAddressInfo = \"A3\"\n", Outcome::Found, "3", nullptr,
         "A3"},
        {"keys before the slot are ignored",
         "Vendor = \"early\"\n[Chassis1Slot1]\nAddressInfo = \"A\"", Outcome::Found, nullptr,
         nullptr, "A"},
        {"slot 10 is not slot 1", "[Chassis1Slot10]\nAddressInfo = \"A\"\n", Outcome::NoSlot1,
         nullptr, nullptr, nullptr},
        {"no address info", "[Chassis1Slot1]\nVendor = \"V\"\nModel = \"M\"\n",
         Outcome::NoAddressInfo, "V", "M", nullptr},
        {"empty file", "", Outcome::NoSlot1, nullptr, nullptr, nullptr},
        {"23-character vendor fits",
         "[Chassis1Slot1]\nVendor = \"VVVVVVVVVVVVVVVVVVVVVVV\"\nAddressInfo = \"A\"\n",
         Outcome::Found, "VVVVVVVVVVVVVVVVVVVVVVV", nullptr, "A"},
        {"24-character vendor is refused",
         "[Chassis1Slot1]\nModel = \"M\"\nVendor = \"VVVVVVVVVVVVVVVVVVVVVVVV\"\nAddressInfo = "
         "\"A\"\n",
         Outcome::TooLong, nullptr, "M", nullptr},
        {"24-character model is refused",
         "[Chassis1Slot1]\nModel = \"MMMMMMMMMMMMMMMMMMMMMMMM\"\nAddressInfo = \"A\"\n",
         Outcome::TooLong, nullptr, nullptr, nullptr},
    };
    // SCOPED_TRACE attaches the case name to every failure inside one pass of the loop, so a
    // failing row can be identified in the table.
    for (const ExpressCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ExpressDescription d = parseExpressSystemDescription(c.text);
        EXPECT_EQ(d.outcome, c.outcome);
        // Presence is compared first. The value is compared only when both sides have one, so an
        // empty optional is never dereferenced.
        EXPECT_EQ(d.vendor.has_value(), c.vendor != nullptr);
        if (d.vendor && c.vendor) {
            EXPECT_EQ(*d.vendor, c.vendor);
        }
        EXPECT_EQ(d.model.has_value(), c.model != nullptr);
        if (d.model && c.model) {
            EXPECT_EQ(*d.model, c.model);
        }
        EXPECT_EQ(d.addressInfo.has_value(), c.addressInfo != nullptr);
        if (d.addressInfo && c.addressInfo) {
            EXPECT_EQ(*d.addressInfo, c.addressInfo);
        }
    }
}

// The field is 260 bytes: 259 characters plus the NUL fit, and 260 are refused.
TEST(ParseExpressSystemDescription, AddressInfoLongerThanItsFieldIsRefused) {
    const std::string fits(259, 'a');
    const std::string tooLong(260, 'a');
    EXPECT_EQ(
        parseExpressSystemDescription("[Chassis1Slot1]\nAddressInfo = \"" + fits + "\"\n").outcome,
        Outcome::Found);
    const ExpressDescription d =
        parseExpressSystemDescription("[Chassis1Slot1]\nAddressInfo = \"" + tooLong + "\"\n");
    EXPECT_EQ(d.outcome, Outcome::TooLong);
    // The refusal returns before the value is assigned, so nothing overlong reaches the result.
    EXPECT_FALSE(d.addressInfo.has_value());
}

// The sample sits in a samples directory beside the simctl program, and simctl registers the
// vendor it names.
TEST(ParseExpressSystemDescription, SampleFileNamesTheSimulatedModule) {
    const std::filesystem::path sample =
        std::filesystem::path(talvern::test::programPath("simctl")).parent_path() / "samples" /
        "pxiesys.ini";
    std::string text;
    ASSERT_TRUE(talvern::test::readFile(sample.string(), &text)) << sample;
    // The CRLF check makes sure the sample runs the scan's '\r' trimming, which would otherwise
    // leave a stray character in each value.
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    const ExpressDescription d = parseExpressSystemDescription(text);
    ASSERT_EQ(d.outcome, Outcome::Found);
    EXPECT_EQ(d.vendor.value_or(""), "Talvern");  // what simctl registers
    EXPECT_EQ(d.model.value_or(""), "Simulated SM");
    EXPECT_EQ(d.addressInfo.value_or(""), "sim:smbus0");
}

using SystemModuleTest = SimChassisTest;

// The whole state is zeroed first, so a value left by an earlier test cannot satisfy the string
// checks.
TEST_F(SystemModuleTest, ParseSystemFileEStoresTheSlotOneModuleAndLogsEachValue) {
    std::memset(&state(), 0, sizeof(TriggerManagerState));
    // This call only drains earlier log lines, so the vector compared later holds just what
    // parseSystemFileE logs.
    newLogMessages();
    ASSERT_TRUE(parseSystemFileE());
    EXPECT_STREQ(state().systemModuleVendor, vendor_.c_str());
    EXPECT_STREQ(state().systemModuleModel, "Simulated SM");
    EXPECT_STREQ(state().systemModuleAddressInfo, "sim:smbus0");
    // Each parser line begins with ": ", and parseSystemFileE logs it after its own name. That is
    // how "parseSystemFileE()" and ": System Module Used: X" become one message.
    const std::vector<std::string> expected = {
        "parseSystemFileE()",
        "parseSystemFileE(): System Module Used: " + vendor_,
        "parseSystemFileE(): System Module Name: Simulated SM",
        "parseSystemFileE(): System Module AddressInfo: sim:smbus0",
    };
    EXPECT_EQ(newLogMessages(), expected);
}

// The steps share one state and are not cleared between them, so each step sees what the steps
// before it stored.
TEST_F(SystemModuleTest, ParseSystemFileEFailuresKeepWhatWasFoundAndNeverOverrunAField) {
    const std::string pxiesys = platform::fixedPath(platform::FixedPath::ExpressSystemDescription);
    std::memset(&state(), 0, sizeof(TriggerManagerState));
    // With the description gone, the file open fails before any parsing.
    ASSERT_TRUE(platform::deleteFile(pxiesys));
    newLogMessages();
    EXPECT_FALSE(parseSystemFileE());
    EXPECT_TRUE(contains(newLogMessages(), "parseSystemFileE(): failed to open pxiesys.ini file"));

    // Without AddressInfo the outcome is NoAddressInfo, which logs the "Vendor tag" line. Vendor
    // and model are still copied, because parseSystemFileE stores every value that was found.
    ASSERT_TRUE(
        talvern::test::writeFile(pxiesys, "[Chassis1Slot1]\nVendor = \"V\"\nModel = \"M\"\n"));
    EXPECT_FALSE(parseSystemFileE());
    EXPECT_TRUE(contains(newLogMessages(), "parseSystemFileE(): could not find Vendor tag"));
    EXPECT_STREQ(state().systemModuleVendor, "V");
    EXPECT_STREQ(state().systemModuleModel, "M");

    // A vendor far longer than the field: refused, and the bytes after the
    // field (the model) keep their value.
    ASSERT_TRUE(talvern::test::writeFile(
        pxiesys,
        "[Chassis1Slot1]\nVendor = \"" + std::string(200, 'v') + "\"\nAddressInfo = \"A\"\n"));
    // The 200-character vendor is refused before storing, so "V" from the previous step stays. The
    // model keeps "M", which shows that no write ran past the 24-byte vendor field.
    EXPECT_FALSE(parseSystemFileE());
    EXPECT_STREQ(state().systemModuleVendor, "V");
    EXPECT_STREQ(state().systemModuleModel, "M");
    // AddressInfo has been empty since the zeroing at the start, and the refusal returns before
    // the AddressInfo line is reached.
    EXPECT_EQ(state().systemModuleAddressInfo[0], '\0');
    const auto log = newLogMessages();
    EXPECT_TRUE(contains(
        log, "parseSystemFileE(): System Module vendor longer than 23 characters, refused: " +
                 std::string(200, 'v')));

    // "[Chassis2]" has no "Slot1]", so the whole file is skipped and NoSlot1 is the outcome.
    ASSERT_TRUE(talvern::test::writeFile(pxiesys, "[Chassis2]\nVendor = \"V\"\n"));
    EXPECT_FALSE(parseSystemFileE());
    EXPECT_TRUE(contains(newLogMessages(), "parseSystemFileE(): could not find chassis slot 1"));
}

// The second call must build the same subkey (key, vendor, backslash, model) and read the same
// path, with no drift between calls.
TEST_F(SystemModuleTest, SetDllPathReadsTheRegisteredLibraryWithTheSameSubkeyEachTime) {
    std::memset(&state(), 0, sizeof(TriggerManagerState));
    ASSERT_TRUE(parseSystemFileE());
    newLogMessages();
    ASSERT_TRUE(setDllPath());
    ASSERT_TRUE(setDllPath());
    EXPECT_EQ(std::string(state().systemModuleLibrary), libraryPath_);
    const std::string subkey =
        "setDllPath(): Subkey path: " + std::string(sim::kSystemModulesKey) + vendor_ +
        "\\Simulated SM";
    // The three lines of one call, repeated in full for the second call.
    const std::vector<std::string> once = {"setDllPath()", subkey,
                                           "setDllPath(): Path to driver: " + libraryPath_};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(newLogMessages(), twice);
}

// Nothing is registered for "Other Model", so the size query fails first.
TEST_F(SystemModuleTest, SetDllPathFailsOnMissingKeyAndRefusesAnOverlongPath) {
    std::memset(&state(), 0, sizeof(TriggerManagerState));
    std::strcpy(state().systemModuleVendor, vendor_.c_str());
    std::strcpy(state().systemModuleModel, "Other Model");
    newLogMessages();
    EXPECT_FALSE(setDllPath());
    EXPECT_TRUE(contains(newLogMessages(), "setDllPath(): Could not get size"));

    // 259 characters fit the field with the NUL; 260 do not.
    const std::string longest = std::string(255, 'p') + ".dll";
    // 255 characters plus ".dll" make 259. With its NUL the value needs 260 bytes, exactly sizeof
    // the field, so it is accepted.
    ASSERT_TRUE(sim::registerSystemModule(vendor_, "Other Model", longest));
    EXPECT_TRUE(setDllPath());
    EXPECT_EQ(std::string(state().systemModuleLibrary), longest);

    std::memset(state().systemModuleLibrary, 0, sizeof(state().systemModuleLibrary));
    // With the extra "x" the value is 260 characters, and the size query reports 261 bytes with
    // the NUL. That exceeds the 260-byte field, and the refusal comes before any read.
    ASSERT_TRUE(sim::registerSystemModule(vendor_, "Other Model", longest + "x"));
    newLogMessages();
    EXPECT_FALSE(setDllPath());
    EXPECT_TRUE(
        contains(newLogMessages(),
                 "setDllPath(): library path longer than 259 characters, refused: 261 bytes"));
    // The library field was cleared by hand above, and it stays empty because the refusal comes
    // before readRegistryString.
    EXPECT_EQ(state().systemModuleLibrary[0], '\0');
    EXPECT_EQ(state().systemModuleAddressInfo[0], '\0');  // the field after it
}

#if !defined(_WIN32)
// On this platform the registry is a directory tree under the test root, and vendor and model
// become path components. A Library file is planted outside the System Modules branch to show it
// is never reached.
TEST_F(SystemModuleTest, VendorOrModelThatWouldLeaveTheRegistryTreeIsRefused) {
    // A library planted where ".." would lead must never be found.
    ASSERT_TRUE(talvern::test::writeFile(
        root_->under("etc/pxisa/registry/HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/"
                     "PXISA/Services/Library"),
        libraryPath_));
    std::memset(&state(), 0, sizeof(TriggerManagerState));
    // "..", "." and a slash must each make the registry layer report InvalidName. setDllPath then
    // logs the name line, and the non-Ok status ends it with "Could not get size".
    for (const char* vendor : {"..", ".", "a/b"}) {
        std::strcpy(state().systemModuleVendor, vendor);
        std::strcpy(state().systemModuleModel, "..");
        newLogMessages();
        EXPECT_FALSE(setDllPath()) << vendor;
        const auto log = newLogMessages();
        EXPECT_TRUE(
            contains(log, "setDllPath(): vendor or model is not a usable registry key name"))
            << vendor;
        EXPECT_TRUE(contains(log, "setDllPath(): Could not get size")) << vendor;
        EXPECT_EQ(state().systemModuleLibrary[0], '\0');
    }
}
#endif

// The description and the registered library are set up the same way a rebuild does it. Register
// 0x37 is preset so the read has a known byte to return.
TEST_F(SystemModuleTest, TransfersPassTheTenArgumentsAndTheByte) {
    std::memset(&state(), 0, sizeof(TriggerManagerState));
    ASSERT_TRUE(parseSystemFileE());
    ASSERT_TRUE(setDllPath());
    ASSERT_TRUE(sim::setRegister(0x37, 0x5A));
    // This drains writes recorded before the transfers, so only the two checked here count.
    newWrites();

    std::int8_t byte = 0x21;
    EXPECT_EQ(SMBusWrite(&byte, 0x36), 0);
    std::int8_t read = 0;
    EXPECT_EQ(SMBusRead(&read, 0x37), 0);
    EXPECT_EQ(read, 0x5A);
    // The device image shows the written byte landed in register 0x36.
    EXPECT_EQ(device().registers[0x36], 0x21);

    // The simulated module journals each call with its arguments, so the journal shows exactly
    // what SMBusWrite and SMBusRead passed.
    const std::vector<sim::JournalEntry> journal = sim::readJournal();
    ASSERT_EQ(journal.size(), 2u);
    const sim::JournalEntry& w = journal[0];
    // The journal records the write as operation 3 and the read as 4, the values the two routines
    // pass.
    EXPECT_EQ(w.operation, 3);
    EXPECT_EQ(w.device, 0x58);
    EXPECT_EQ(w.command, 0x36);
    // Both routines pass 0 as the sixth argument.
    EXPECT_EQ(w.argument6, 0);
    // For the write, count is the write count of 1. For the read it is what readCount pointed to.
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(w.data, 0x21);
    EXPECT_EQ(w.model, "Simulated SM");
    EXPECT_EQ(w.addressInfo, "sim:smbus0");
    const sim::JournalEntry& r = journal[1];
    EXPECT_EQ(r.operation, 4);
    EXPECT_EQ(r.device, 0x58);
    EXPECT_EQ(r.command, 0x37);
    EXPECT_EQ(r.argument6, 0);
    EXPECT_EQ(r.count, 1);  // the count behind argument 9
    EXPECT_EQ(r.data, 0x5A);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.model, "Simulated SM");
    EXPECT_EQ(r.addressInfo, "sim:smbus0");
    // Argument checks of the simulated module itself (a read with no count pointer).
    EXPECT_EQ(sim::transfer("m", "a", 4, 0x58, 0x34, 0, 0, nullptr, nullptr, &read),
              sim::kStatusBadArgument);
}

// The simulated module takes only what a single-byte write or read passes, so a
// transfer routine that strays from those arguments fails its tests.
TEST_F(SystemModuleTest, SimulatedModuleRefusesTransfersOutsideTheArgumentTable) {
    std::int8_t byte = 0x12;
    std::int32_t one = 1;
    std::int32_t two = 2;
    // One row holds one set of transfer arguments and the status the simulated module must return
    // for it. Command 0x35 is the same for every row.
    struct Case {
        const char* what;
        std::int32_t operation, device, writeCount;
        const std::int8_t* writeData;
        std::int32_t* readCount;
        std::int8_t* readData;
        std::int32_t status;
    };
    // Only two shapes succeed. A write has count 1, a data pointer and no read pointers. A read
    // has count 0, no write data, a count of 1 and a buffer. Any other operation or count is a bad
    // argument, and device 0x59 is unknown.
    const Case cases[] = {
        {"write", 3, 0x58, 1, &byte, nullptr, nullptr, 0},
        {"write with a read count", 3, 0x58, 1, &byte, &one, nullptr, sim::kStatusBadArgument},
        {"write with a read buffer", 3, 0x58, 1, &byte, nullptr, &byte, sim::kStatusBadArgument},
        {"write of no byte", 3, 0x58, 0, &byte, nullptr, nullptr, sim::kStatusBadArgument},
        {"read", 4, 0x58, 0, nullptr, &one, &byte, 0},
        {"read with a byte count to write", 4, 0x58, 1, nullptr, &one, &byte,
         sim::kStatusBadArgument},
        {"read with bytes to write", 4, 0x58, 0, &byte, &one, &byte, sim::kStatusBadArgument},
        {"read of two bytes", 4, 0x58, 0, nullptr, &two, &byte, sim::kStatusBadArgument},
        {"read without a buffer", 4, 0x58, 0, nullptr, &one, nullptr, sim::kStatusBadArgument},
        {"unknown operation", 5, 0x58, 1, &byte, nullptr, nullptr, sim::kStatusBadArgument},
        {"another device", 3, 0x59, 1, &byte, nullptr, nullptr, sim::kStatusNoDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sim::transfer("m", "a", c.operation, c.device, 0x35, 0, c.writeCount,
                                c.writeData, c.readCount, c.readData),
                  c.status);
    }
}

// A registered path that earlier tests in this process may have loaded already would make isLoaded
// true before any transfer, so a fresh copy is used.
TEST_F(SystemModuleTest, TheRegisteredLibraryIsLoadedAndStaysLoaded) {
    // A copy of the module at a path of this test's own, which no earlier test
    // of the process can have loaded, registered for this test's vendor.
    const std::string module =
        root_->under("private-" + std::filesystem::path(libraryPath_).filename().string());
    std::string bytes;
    ASSERT_TRUE(talvern::test::readFile(libraryPath_, &bytes));
    ASSERT_TRUE(talvern::test::writeFile(module, bytes));
    ASSERT_TRUE(sim::registerSystemModule(vendor_, model_, module));
    std::memset(&state(), 0, sizeof(TriggerManagerState));
    ASSERT_TRUE(parseSystemFileE());
    ASSERT_TRUE(setDllPath());
    // parseSystemFileE and setDllPath only read files and the registry, so nothing is loaded
    // before the first transfer.
    ASSERT_FALSE(isLoaded(module));
    std::int8_t byte = 0x03;
    EXPECT_EQ(SMBusWrite(&byte, 0x36), 0);
    // The first transfer loads the library and keeps it loaded. The read then reuses the cached
    // entry point, and the library is still mapped afterwards.
    EXPECT_TRUE(isLoaded(module));
    EXPECT_EQ(SMBusRead(&byte, 0x36), 0);
    EXPECT_TRUE(isLoaded(module));
}

// The record's library field is filled with a path, and only the registry's choice must be used.
TEST_F(SystemModuleTest, ALibraryNamedOnlyByTheStateRecordIsNeverLoaded) {
    // The state file is shared with other processes: a path written into its
    // record (as a hostile user could) must decide nothing. The transfers go to
    // the library the registry names for the record's vendor and model.
    readCache();
    const std::string injected = talvern::test::sharedLibraryPath("TALVERNCh");
    ASSERT_FALSE(isLoaded(injected));
    std::memset(state().systemModuleLibrary, 0, sizeof(state().systemModuleLibrary));
    std::strcpy(state().systemModuleLibrary, injected.c_str());
    // A write and a read back put the injected path in the record shared through the state file,
    // not just in this process's memory.
    writeCache();
    readCache();
    ASSERT_STREQ(state().systemModuleLibrary, injected.c_str());
    ASSERT_TRUE(sim::setRegister(0x36, 0x21));
    std::int8_t byte = 0;
    // The read succeeds through the registry-named module, which shows the record's path played no
    // part.
    EXPECT_EQ(SMBusRead(&byte, 0x36), 0);
    EXPECT_EQ(byte, 0x21);
    byte = 0x05;
    EXPECT_EQ(SMBusWrite(&byte, 0x36), 0);
    EXPECT_EQ(device().registers[0x36], 0x05);
    EXPECT_FALSE(isLoaded(injected));
    // A record with no library path at all works the same.
    std::memset(state().systemModuleLibrary, 0, sizeof(state().systemModuleLibrary));
    // lookUpOperation never reads the record's library field, so an empty one changes nothing.
    EXPECT_EQ(SMBusRead(&byte, 0x36), 0);

    // A vendor and model that nothing is registered for load nothing, whatever
    // the record names.
    std::strcpy(state().systemModuleModel, "Unregistered");
    std::strcpy(state().systemModuleLibrary, injected.c_str());
    newLogMessages();
    EXPECT_EQ(SMBusRead(&byte, 0x36), -1);
    const auto log = newLogMessages();
    // Exactly two lines: the entry line, then the load failure. No library load adds an attach
    // line here.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("SMBusRead()System Module LoadLibrary returned NULL! Error Code: ", 0), 0u) << log[1];
    EXPECT_FALSE(isLoaded(injected));
}

#if !defined(_WIN32)
// A FIFO planted at pxiesys.ini is refused at once, not waited on.
TEST_F(SystemModuleTest, SimctlInstallRefusesAFifoInsteadOfWaitingOnIt) {
    // Any existing description is removed so the FIFO can take its place.
    const std::string pxiesys = platform::fixedPath(platform::FixedPath::ExpressSystemDescription);
    ASSERT_TRUE(talvern::test::removeTree(pxiesys));
    talvern::test::FifoTrap fifo(pxiesys);
    ASSERT_TRUE(fifo.created());
    EXPECT_EQ(talvern::test::runProgram(talvern::test::programPath("simctl"),
                                        {"--root", root_->path(), "install",
                                         talvern::test::sharedLibraryPath("TALVERNSimSystemModule")}),
              1);
    // hadToRelease staying false shows simctl did not sit blocked on the FIFO.
    EXPECT_FALSE(fifo.hadToRelease());
}
#endif

// Installing the simulated module over an existing pxiesys.ini replaces it and
// registers the library, every time.
// The root sits beside the sample, on the same drive: the Windows runtime's
// copy_file takes two files of one drive for the same file and refuses.
TEST_F(SystemModuleTest, SimctlInstallReplacesAnExistingDescriptionAndRegisters) {
    // The install root is named after this test's own root, so runs of other tests do not collide
    // with it.
    const std::filesystem::path bin = std::filesystem::path(talvern::test::programPath("simctl")).parent_path();
    const std::string installRoot =
        (bin / ("simctl-root-" + std::filesystem::path(root_->path()).filename().string())).string();
    // The override redirects the fixed paths below to the install root until it is restored at the
    // end.
    talvern::test::setRootOverride(installRoot);
    const std::string pxiesys = platform::fixedPath(platform::FixedPath::ExpressSystemDescription);
    ASSERT_TRUE(platform::makeDirectories(std::filesystem::path(pxiesys).parent_path().string()));
    // A description naming another vendor is left in place, which install must replace.
    ASSERT_TRUE(talvern::test::writeFile(pxiesys, "[Chassis9Slot1]\nVendor = \"Other\"\n"));
    const std::string module = talvern::test::sharedLibraryPath("TALVERNSimSystemModule");
    // The sample pxisys.ini comes too when there is none, and is said to; one
    // that exists is kept.
    const std::string pxisys = platform::fixedPath(platform::FixedPath::SystemDescription);
    const std::string sample = talvern::test::readFileOrEmpty((bin / "samples" / "pxisys.ini").string());
    ASSERT_FALSE(sample.empty());
    // pxisys.ini starts absent, so the first run must copy the sample and the second run must keep
    // it.
    ASSERT_FALSE(platform::isFile(pxisys));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        std::string out;
        EXPECT_EQ(talvern::test::runProgram(talvern::test::programPath("simctl"),
                                            {"--root", installRoot, "install", module}, &out),
                  0);
        if (run == 1) {
            EXPECT_NE(out.find("pxisys.ini: " + pxisys + " (the sample: there was none)"), std::string::npos) << out;
            EXPECT_EQ(talvern::test::readFileOrEmpty(pxisys), sample);
            // Different content is written after the first run, so the second run can show it
            // keeps the existing file instead of copying the sample again.
            ASSERT_TRUE(talvern::test::writeFile(pxisys, "[TriggerBus1]\r\n"));
        } else {
            EXPECT_NE(out.find("pxisys.ini: " + pxisys + " kept"), std::string::npos) << out;
            EXPECT_EQ(talvern::test::readFileOrEmpty(pxisys), "[TriggerBus1]\r\n");
        }
        // The state is cleared each run, so the vendor and library checked come from this install
        // and not from the run before.
        std::memset(&state(), 0, sizeof(TriggerManagerState));
        EXPECT_TRUE(parseSystemFileE());
        EXPECT_STREQ(state().systemModuleVendor, "Talvern");
        EXPECT_TRUE(setDllPath());
        EXPECT_EQ(std::string(state().systemModuleLibrary), module);
    }
    // The fixture's root is restored before the install tree is removed, so later fixed paths
    // point back to the test root.
    talvern::test::setRootOverride(root_->path());
    EXPECT_TRUE(talvern::test::removeTree(installRoot));
}

#if !defined(_WIN32)
// A holder whose lock file was removed (only root can) stops writing registers:
// a newcomer may already have locked a new file.
TEST_F(SystemModuleTest, NoRegisterIsWrittenOnceTheLockFileWentWhileHeld) {
    // The session is opened and the global mutex held, as a caller of SMBusWrite would have it.
    open("bench");
    ASSERT_EQ(common::globalMutex->wait(), platform::LockWait::Acquired);
    ASSERT_TRUE(readCache());
    ASSERT_TRUE(sim::clearJournal());
    std::int8_t value = 1;
    EXPECT_EQ(SMBusWrite(&value, 0x35), 0);
    // where() gives "lock file " followed by the path, and the prefix is cut off to get the path.
    const std::string lockFile = common::globalMutex->where().substr(std::string("lock file ").size());
    ASSERT_EQ(::unlink(lockFile.c_str()), 0);
    // lostWhileHeld now reports the missing file, so SMBusWrite returns -1 before looking up the
    // module.
    EXPECT_EQ(SMBusWrite(&value, 0x37), -1);
    common::globalMutex->release();
    int writes = 0;
    // Only the write made before the unlink reaches the journal.
    for (const auto& e : sim::readJournal()) writes += e.isWrite();
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(contains(newLogMessages(),
                         "SMBusWrite(): ERROR: the lock file was removed or replaced while held: nothing written"));
}
#endif

// Without a system description every bus is refused; the log and pxictl say
// that this is why.
TEST_F(SystemModuleTest, NoBusListedIsNamedAsTheReasonOfTheRefusal) {
    // There is no pxisys.ini, so no trigger bus is known.
    const std::string pxisys = platform::fixedPath(platform::FixedPath::SystemDescription);
    ASSERT_FALSE(platform::isFile(pxisys));
    std::int32_t id = -1;
    ASSERT_EQ(PXISA_ChassisTrig_OpenChassis(1, "bench", &id), TRM_SUCCESS);
    newLogMessages();
    // Without a known bus the reservation is refused as an invalid parameter.
    EXPECT_EQ(PXISA_ChassisTrig_SetReservation(id, 1, 0, 1), TRM_ERROR_INVALID_PARAMETER);
    const std::string why = "no trigger bus: the system description " + pxisys + " listed none";
    bool logged = false;
    // The reason must start a log line right after the checkBusAndLine() prefix.
    for (const auto& line : newLogMessages()) logged |= line.find("checkBusAndLine() " + why) == 0;
    EXPECT_TRUE(logged);
    std::string out;
    // pxictl show still succeeds and prints the same reason.
    EXPECT_EQ(talvern::test::runProgram(talvern::test::programPath("pxictl"), {"show"}, &out), 0);
    EXPECT_NE(out.find(why), std::string::npos) << out;
#if !defined(_WIN32)
    // The refused verb says it on its error output.
    EXPECT_EQ(talvern::test::runProgram("/bin/sh", {"-c", "'" + talvern::test::programPath("pxictl") + "' reserve " +
                                                              std::to_string(id) + " 1 0 2>&1"}, &out), 1);
    EXPECT_NE(out.find("TRM_ERROR_INVALID_PARAMETER"), std::string::npos) << out;
    EXPECT_NE(out.find(why), std::string::npos) << out;
#endif
}

#if !defined(_WIN32)
// The registered Library value is made writable by every user. registryValueIsTrusted must then
// reject it, and the transfer fails without loading.
TEST_F(SystemModuleTest, ARegistrationOthersCanWriteIsNotUsed) {
    const std::string model = "Open Model";
    ASSERT_TRUE(sim::registerSystemModule(vendor_, model, libraryPath_));
    const std::string value = root_->under("etc/pxisa/registry/HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/PXISA/"
                                           "Services/System Modules/" + vendor_ + "/" + model + "/Library");
    ASSERT_TRUE(platform::isFile(value));
    ASSERT_EQ(::chmod(value.c_str(), 0666), 0);
    std::memset(&state(), 0, sizeof(TriggerManagerState));
    std::strcpy(state().systemModuleVendor, vendor_.c_str());
    std::strcpy(state().systemModuleModel, model.c_str());
    // All three fields are filled directly so operationFor passes, and the refusal can only come
    // from the trust check.
    std::strcpy(state().systemModuleAddressInfo, "sim:smbus0");
    newLogMessages();
    std::int8_t byte = 0;
    EXPECT_EQ(SMBusRead(&byte, 0x36), -1);
    EXPECT_TRUE(contains(newLogMessages(),
                         "SMBusRead()System Module registration refused: it " + value + " is writable by other users"));
    // After the mode goes back to 0644 the same call succeeds. Nothing was cached by the refused
    // lookup, so it is tried again.
    ASSERT_EQ(::chmod(value.c_str(), 0644), 0);
    EXPECT_EQ(SMBusRead(&byte, 0x36), 0);
}
#endif

// With the state zeroed, operationFor refuses before any registry read, and only the entry line
// and the refusal are logged.
TEST_F(SystemModuleTest, FailedTransfersReturnMinusOneWithTheirLines) {
    std::memset(&state(), 0, sizeof(TriggerManagerState));
    std::int8_t byte = 7;
    newLogMessages();
    EXPECT_EQ(SMBusWrite(&byte, 0x35), -1);  // no module described at all
    auto log = newLogMessages();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "SMBusWrite()");
    EXPECT_EQ(log[1], "SMBusWrite(): no transfer: the system module's vendor, model or address information is missing");

    // Nothing registered for the vendor and model.
    std::strcpy(state().systemModuleVendor, vendor_.c_str());
    std::strcpy(state().systemModuleModel, "Unregistered");
    std::strcpy(state().systemModuleAddressInfo, "sim:smbus0");
    // The model has no registration, so the registry read fails and the load-failure line follows
    // the entry line.
    EXPECT_EQ(SMBusWrite(&byte, 0x35), -1);
    log = newLogMessages();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("SMBusWrite()System Module LoadLibrary returned NULL! Error Code: ", 0),
              0u)
        << log[1];

    // A library without the entry point (loading it adds its own attach line).
    const std::string other = talvern::test::sharedLibraryPath("TALVERNTriggerManager");
    ASSERT_TRUE(sim::registerSystemModule(vendor_, "No Entry", other));
    std::strcpy(state().systemModuleModel, "No Entry");
    EXPECT_EQ(SMBusRead(&byte, 0x35), -1);
    log = newLogMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(
        log.back().rfind(
            "SMBusRead()GetProcAddress of PXISA_SystemModule_SMBusOperation returned NULL!", 0),
        0u)
        << log.back();

    // A complete description is rebuilt so the transfers reach the simulated module, where faults
    // are set for register 0x35 on write and 0x36 on read.
    ASSERT_TRUE(parseSystemFileE());
    ASSERT_TRUE(setDllPath());
    ASSERT_TRUE(sim::setWriteFault(0x35, true));
    ASSERT_TRUE(sim::setReadFault(0x36, true));
    ASSERT_TRUE(sim::setRegister(0x36, 0x44));
    newLogMessages();
    EXPECT_EQ(SMBusWrite(&byte, 0x35), -1);
    // The failed write left register 0x35 unchanged.
    EXPECT_EQ(device().registers[0x35], 0);
    byte = 0x11;
    EXPECT_EQ(SMBusRead(&byte, 0x36), -1);
    // SMBusRead copies into its argument only when the status is 0, so the failed read leaves 0x11
    // in place.
    EXPECT_EQ(byte, 0x11);  // as the module left it
    log = newLogMessages();
    EXPECT_TRUE(contains(log, "SMBusWrite()SMBUs write failed"));
    EXPECT_TRUE(contains(log, "SMBusRead()SMBUs read failed"));
    // The module's own status reaches the log, with the register.
    const std::string fault = std::to_string(sim::kStatusInjectedFault);
    // The register appears in decimal: 0x35 is 53 and 0x36 is 54.
    EXPECT_TRUE(contains(log, "SMBusWrite(): System Module status: " + fault + " at register 53"));
    EXPECT_TRUE(contains(log, "SMBusRead(): System Module status: " + fault + " at register 54"));
}

// A description without the address information, or with one longer than its
// field, names no module to call: nothing reaches the module registered for the
// vendor and model, whatever the calls do.
TEST_F(SystemModuleTest, AnIncompleteDescriptionLeadsToNoTransfer) {
    // Two descriptions name the fixture's vendor and model, but neither gives usable address
    // information.
    const std::string pxiesys = platform::fixedPath(platform::FixedPath::ExpressSystemDescription);
    const std::string complete = sim::expressSystemDescription(vendor_, model_, "sim:smbus0");
    // The text from "AddressInfo" up to the next CRLF is cut out, and the + 2 skips that CRLF, so
    // the following lines join cleanly.
    const std::string withoutAddress = complete.substr(0, complete.find("AddressInfo")) +
                                       complete.substr(complete.find("\r\n", complete.find("AddressInfo")) + 2);
    ASSERT_EQ(withoutAddress.find("AddressInfo"), std::string::npos);
    // 260 characters exceed the 259 the field takes, so the parser refuses AddressInfo while
    // vendor and model stay stored.
    const std::string tooLong = sim::expressSystemDescription(vendor_, model_, std::string(260, 'a'));
    for (const std::string* text : {&withoutAddress, &tooLong}) {
        SCOPED_TRACE(text == &withoutAddress ? "no AddressInfo" : "AddressInfo too long");
        ASSERT_TRUE(talvern::test::writeFile(pxiesys, *text));
        // Without the state file, the open rebuilds the state and so parses the description again.
        platform::deleteFile(cachePath());
        ASSERT_TRUE(sim::clearJournal());
        const std::int32_t session = open("bench");
        readCache();
        EXPECT_STREQ(state().systemModuleVendor, vendor_.c_str());
        EXPECT_STREQ(state().systemModuleModel, model_.c_str());
        // Vendor and model are present but AddressInfo is empty, so the rebuild's reads stop in
        // operationFor.
        EXPECT_EQ(state().systemModuleAddressInfo[0], '\0');
        EXPECT_TRUE(contains(newLogMessages(),
                             "SMBusRead(): no transfer: the system module's vendor, model or address information is missing"));
        // A route attempt programs nothing either.
        editState([&](TriggerManagerState& s) {
            s.bridgeCount = 4;
            s.buses[1].valid = s.buses[2].valid = 1;
            s.bridges[0].sourceBus = 1;
            s.bridges[0].destinationBus = 2;
            for (std::uint32_t& m : s.bridges[0].lineMap) m = 0xFF;
            s.buses[2].lines[0].reserved = 1;
            s.buses[2].lines[0].owner = s.sessions[session].client;
        });
        EXPECT_EQ(PXISA_ChassisTrig_SetRoute(static_cast<std::uint32_t>(session), 1, 0, 2, 0),
                  TRM_ERROR_UNSUPPORTED_ROUTE);
        // No call reached the simulated module, neither from the rebuild nor from the route.
        EXPECT_TRUE(sim::readJournal().empty());
    }
}

// The register file the simulated module cannot read or store is a bus that
// fails: the transfer says so instead of answering from a fresh device or
// dropping the byte.
TEST_F(SystemModuleTest, SimulatedModuleFailsATransferItsRegisterFileCannotServe) {
    // Each row spoils the simulated device file in a different way. Both transfer kinds must then
    // fail, and so must a direct load.
    struct Case {
        const char* what;
        std::function<bool()> spoil;
    };
    const Case cases[] = {
        {"not a device image", [] { return talvern::test::writeFile(sim::devicePath(), "short"); }},
        {"a directory in its place",
         [] { return talvern::test::removeTree(sim::devicePath()) && platform::makeDirectories(sim::devicePath()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.spoil());
        std::int8_t byte = 0x11;
        std::int32_t one = 1;
        EXPECT_NE(sim::transfer("m", "a", sim::kOperationWrite, 0x58, 0x35, 0, 1, &byte, nullptr, nullptr), 0);
        EXPECT_NE(sim::transfer("m", "a", sim::kOperationRead, 0x58, 0x35, 0, 0, nullptr, &one, &byte), 0);
        sim::DeviceState d;
        EXPECT_FALSE(sim::loadDevice(&d));
        // The spoiled file is removed and a fresh device created, so the next row and later tests
        // start from a usable image.
        ASSERT_TRUE(talvern::test::removeTree(sim::devicePath()));
        ASSERT_TRUE(sim::resetDevice(4));
    }
}

// The count register 0x34 is set to 3. The direction registers are the even ones 0x36 to 0x3C and
// the enable registers the odd ones 0x35 to 0x3B.
TEST_F(SystemModuleTest, RebuildFindsTheModuleAndReadsTheShadowsFromTheDevice) {
    ASSERT_TRUE(sim::setRegister(0x34, 3));
    const std::uint8_t values[8] = {0x01, 0x80, 0x0F, 0xF0, 0x11, 0x22, 0x33, 0x44};
    const int registers[8] = {0x36, 0x38, 0x3A, 0x3C, 0x35, 0x37, 0x39, 0x3B};
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(sim::setRegister(registers[i], values[i]));
    sim::clearJournal();

    // Opening a session runs the rebuild, which finds the module and reads the registers.
    open("bench");
    const auto log = newLogMessages();
    EXPECT_FALSE(contains(log, "readCache(): System Module init failed"));
    EXPECT_TRUE(contains(log, "cacheTrigegrState(): trigger bridges present: 3"));
    readCache();
    EXPECT_EQ(std::string(state().systemModuleLibrary), libraryPath_);
    EXPECT_EQ(state().bridgeCount, 3);
    for (int k = 0; k < 4; ++k) {
        // Direction shadow k holds values[k], and enable shadow k holds values[4 + k], in the
        // order of the registers array.
        EXPECT_EQ(static_cast<std::uint8_t>(state().bridgeDirection[k]), values[k]) << k;
        EXPECT_EQ(static_cast<std::uint8_t>(state().bridgeEnable[k]), values[4 + k]) << k;
    }
    // The count twice, then the four direction and the four enable registers.
    std::vector<int> order;
    for (const sim::JournalEntry& e : sim::readJournal()) order.push_back(e.command);
    // The count is read twice before the eight shadow registers.
    const std::vector<int> expected = {0x34, 0x34, 0x36, 0x38, 0x3A, 0x3C, 0x35, 0x37, 0x39, 0x3B};
    EXPECT_EQ(order, expected);
}

// Only the second read of the count decides its log line, which shows the
// count signed; the eight register reads follow whatever the count read gave.
TEST_F(SystemModuleTest, RebuildReadsTheShadowsWhateverTheCountRead) {
    // The count register's byte is shown signed, and the rebuild's later reads do not depend on
    // it.
    struct Case {
        const char* what;
        std::uint8_t count;
        bool countFails;
        std::int8_t expectedCount;
        const char* line;  // null: no "present" line
    };
    const Case cases[] = {
        {"count 0xFF", 0xFF, false, -1, "cacheTrigegrState(): trigger bridges present: -1"},
        {"count read fails", 2, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sim::resetDevice(c.count));
        ASSERT_TRUE(sim::setReadFault(0x34, c.countFails));
        // Register 0x3C feeds bridgeDirection[3] and 0x35 feeds bridgeEnable[0], and both are
        // checked below.
        ASSERT_TRUE(sim::setRegister(0x3C, 0x81));
        ASSERT_TRUE(sim::setRegister(0x35, 0x42));
        // Let go of the kept state file first: on Windows a file deleted while
        // open stays until its last handle goes.
        closeStateFile();
        platform::deleteFile(cachePath());
        newLogMessages();
        readCache();
        const auto log = newLogMessages();
        bool anyPresent = false;
        for (const std::string& l : log)
            anyPresent |= l.rfind("cacheTrigegrState(): trigger bridges present:", 0) == 0;
        // A "present" line appears exactly when the row expects one. When the count read fails, no
        // such line is written.
        EXPECT_EQ(anyPresent, c.line != nullptr);
        if (c.line != nullptr) {
            EXPECT_TRUE(contains(log, c.line));
        }
        EXPECT_EQ(state().bridgeCount, c.expectedCount);
        EXPECT_EQ(static_cast<std::uint8_t>(state().bridgeDirection[3]), 0x81);
        EXPECT_EQ(state().bridgeEnable[0], 0x42);
        std::vector<int> reads;
        for (const sim::JournalEntry& e : sim::readJournal()) {
            // Only successful reads are kept, so the failing count reads drop out of the list.
            if (e.status == 0) reads.push_back(e.command);
        }
        const std::vector<int> expected =
            c.countFails ? std::vector<int>{0x36, 0x38, 0x3A, 0x3C, 0x35, 0x37, 0x39, 0x3B}
                         : std::vector<int>{0x34, 0x34, 0x36, 0x38, 0x3A, 0x3C,
                                            0x35, 0x37, 0x39, 0x3B};
        EXPECT_EQ(reads, expected);
    }
}

// With pxiesys.ini deleted, the rebuild cannot describe the module.
TEST_F(SystemModuleTest, RebuildWithoutTheModuleLogsAndCarriesOn) {
    ASSERT_TRUE(
        platform::deleteFile(platform::fixedPath(platform::FixedPath::ExpressSystemDescription)));
    open("bench");
    const auto log = newLogMessages();
    EXPECT_TRUE(contains(log, "readCache(): System Module init failed"));
    // Without a description setDllPath is never called, and the journal stays empty because no
    // transfer was tried.
    EXPECT_FALSE(contains(log, "setDllPath()"));
    EXPECT_FALSE(contains(log, "cacheTrigegrState(): trigger bridges present: 4"));
    EXPECT_TRUE(sim::readJournal().empty());
    // The first count read's failure does not hide the second; both fail here.
    readCache();
    // Both count reads fail without a module, so the count stays 0.
    EXPECT_EQ(state().bridgeCount, 0);
}

#if !defined(_WIN32)
TEST_F(SystemModuleTest, FifosAtTheFixedPathsNeverBlockACall) {
    // Another user's FIFO at a path the call opens (while it holds the global
    // mutex, so everybody else would wait too): refused at once.
    struct Case {
        const char* name;
        std::string path;
        std::int32_t status;  // of an open of a fresh state
    };
    // This is the file that holds the registered Library value for the fixture's vendor and model.
    const std::string registryValue =
        root_->under("etc/pxisa/registry/HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/PXISA/Services/System Modules/" +
                     vendor_ + "/" + model_ + "/Library");
    // Only a FIFO at the state file makes the open fail. A FIFO at any other path is refused and
    // the open carries on.
    const Case cases[] = {
        {"state file before its creation", cachePath(), TRM_ERROR_FAILED},
        {"log file", logPath(), TRM_SUCCESS},
        {"pxisys.ini", platform::fixedPath(platform::FixedPath::SystemDescription), TRM_SUCCESS},
        {"pxiesys.ini", platform::fixedPath(platform::FixedPath::ExpressSystemDescription), TRM_SUCCESS},
        {"registry value file", registryValue, TRM_SUCCESS},
        {"simulated device file", sim::devicePath(), TRM_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state file is removed each time, so every open builds a fresh state and opens each
        // fixed path again.
        ASSERT_TRUE(talvern::test::removeTree(cachePath()));
        std::string saved;
        // The file's content is saved, if there was a file, so it can be restored after the FIFO
        // is gone.
        const bool existed = talvern::test::readFile(c.path, &saved);
        ASSERT_TRUE(talvern::test::removeTree(c.path));
        {
            talvern::test::FifoTrap fifo(c.path);
            ASSERT_TRUE(fifo.created());
            std::int32_t id = -1;
            EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(1, "bench", &id), c.status);
            EXPECT_FALSE(fifo.hadToRelease());
        }
        // Only a file that existed before is written back, so a path that was absent stays absent.
        if (existed) {
            ASSERT_TRUE(talvern::test::writeFile(c.path, saved));
        }
    }
}
#endif

}  // namespace
}  // namespace talvern::trm::test
