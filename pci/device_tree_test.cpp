// The device tree implementations against their contract: the fixture on every
// platform, sysfs on Linux against a tree written here, SetupAPI on Windows
// (under Wine it lists what the prefix's registry holds).
#include "device_tree.h"

#include <gtest/gtest.h>

#include "fixture_tree.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include <filesystem>
#endif

namespace talvern::pci {
namespace {

// The port is a top-level device with a description. The other two devices name it as parent, so
// the bridge is its first child.
TEST(FixtureTree, PresentsDevicesAsThePlatformDoes) {
    FixtureTree tree;
    // 0xFA01 is the subsystem vendor and 0xC102 the subsystem device; the hardware ID below prints
    // the device first, giving SUBSYS_C102FA01.
    const DevNode port = tree.addPci("0000:03:01.0", 0xF00D, 0x8724, 0xFA01, 0xC102, std::nullopt,
                                     "Downstream port");
    const DevNode bridge = tree.addPci("0000:04:00.0", 0x12D8, 0xE112, 0, 0, port);
    tree.addPci("0000:04:00.1", 0x12D8, 0xE113, 0, 0, port);
    // The bridge stays in the tree as the port's child but drops out of the members; the
    // expectations below check both.
    tree.device(bridge).present = false;

    auto set = tree.openPciDevices(kPresent | kAllClasses);
    ASSERT_NE(set, nullptr);
    // 99 matches no device, so the first check shows that member() wrote the node.
    DevNode node = 99;
    ASSERT_TRUE(set->member(0, &node));
    EXPECT_EQ(node, port);
    ASSERT_TRUE(set->member(1, &node));
    // Only the port and 0000:04:00.1 are members, at indices 0 and 1.
    EXPECT_FALSE(set->member(2, &node)) << "devices that are not present are no members";

    std::string text;
    ASSERT_TRUE(set->readText(0, TextProperty::HardwareIds, &text));
    EXPECT_EQ(text, "PCI\\VEN_F00D&DEV_8724&SUBSYS_C102FA01&REV_00");
    ASSERT_TRUE(set->readText(0, TextProperty::LocationInfo, &text));
    // Address 0000:03:01.0 gives bus 3, device 1, function 0, printed in decimal.
    EXPECT_EQ(text, "PCI bus 3, device 1, function 0");
    ASSERT_TRUE(set->readText(0, TextProperty::Description, &text));
    EXPECT_EQ(text, "Downstream port");
    ASSERT_TRUE(set->readText(0, TextProperty::Children, &text));
    // The first child's instance ID is its hardware ID, then a backslash, then its address;
    // revision 0 prints as REV_00.
    EXPECT_EQ(text, "PCI\\VEN_12D8&DEV_E112&SUBSYS_00000000&REV_00\\0000:04:00.0")
        << "the first child only";

    DevNode child = 0;
    std::uint32_t bus = 0;
    // The bridge is returned as the port's child even though it is not a member.
    ASSERT_TRUE(set->firstChild(port, &child));
    EXPECT_EQ(child, bridge);
    ASSERT_TRUE(set->busNumber(child, &bus));
    EXPECT_EQ(bus, 4u);
    // The bridge has no child.
    EXPECT_FALSE(set->firstChild(child, &child));

    // Texts too long for the drivers' fields, and absent ones, cannot be read
    // and leave the output alone.
    tree.device(port).description = std::string(kMaxTextLength + 1, 'x');
    // These changes come after the set was opened, and the reads below expect them to be seen. A
    // description of 260 characters is one more than kMaxTextLength allows.
    tree.device(port).locationInfo.reset();
    text = "unchanged";
    EXPECT_FALSE(set->readText(0, TextProperty::Description, &text));
    EXPECT_FALSE(set->readText(0, TextProperty::LocationInfo, &text));
    EXPECT_EQ(text, "unchanged");
}

TEST(FixtureTree, OpeningFailsWhenAsked) {
    FixtureTree tree;
    // With failOpen(2) only the second open fails, and opens() also counts that failed attempt.
    tree.failOpen(2);
    EXPECT_NE(tree.openPciDevices(kPresent), nullptr);
    EXPECT_EQ(tree.openPciDevices(kPresent), nullptr);
    EXPECT_NE(tree.openPciDevices(kPresent), nullptr);
    EXPECT_EQ(tree.opens(), 3);
}

TEST(ActiveTree, IsTheSystemTreeUnlessChosen) {
    FixtureTree tree;
    // Until a test chooses a tree, activeTree() returns the system tree; choosing null restores
    // it.
    EXPECT_EQ(&activeTree(), &systemTree());
    setActiveTree(&tree);
    EXPECT_EQ(&activeTree(), &tree);
    setActiveTree(nullptr);
    EXPECT_EQ(&activeTree(), &systemTree());
}

#if defined(_WIN32)

// Wine lists the PCI devices its registry holds (often none); the calls must
// run, end, and hand out readable properties or clean failures.
TEST(SetupApiTree, EnumeratesAndReadsWithoutFault) {
    // Both flag combinations must produce a set, with and without kProfile.
    for (std::uint32_t flags : {kPresent | kAllClasses, kPresent | kAllClasses | kProfile}) {
        auto set = systemTree().openPciDevices(flags);
        ASSERT_NE(set, nullptr) << "SetupDiGetClassDevsA failed for flags " << flags;
        DevNode node = 0;
        std::uint32_t index = 0;
        // The 4096 bound turns an enumeration that never ends into a failure instead of a hang.
        for (; index < 4096 && set->member(index, &node); ++index) {
            for (TextProperty p : {TextProperty::Description, TextProperty::HardwareIds,
                                   TextProperty::LocationInfo, TextProperty::Children}) {
                std::string text;
                if (set->readText(index, p, &text)) {
                    EXPECT_LE(text.size(), kMaxTextLength);
                }
            }
            std::string id;
            if (set->instanceId(node, &id)) {
                // rfind with position 0 only matches at the start, so this checks that the ID
                // begins with "PCI\".
                EXPECT_EQ(id.rfind("PCI\\", 0), 0u) << id;
            }
        }
        EXPECT_LT(index, 4096u) << "the enumeration did not end";
    }
}

#else

namespace fs = std::filesystem;

// Writes each ID file as one line ending in a newline. The revision is always 0x02, and a label
// file is written only when a label is given.
void writeDevice(const fs::path& dir, const char* vendor, const char* device, const char* subVendor,
                 const char* subDevice, const char* label = nullptr) {
    fs::create_directories(dir);
    test::writeFile((dir / "vendor").string(), std::string(vendor) + "\n");
    test::writeFile((dir / "device").string(), std::string(device) + "\n");
    test::writeFile((dir / "subsystem_vendor").string(), std::string(subVendor) + "\n");
    test::writeFile((dir / "subsystem_device").string(), std::string(subDevice) + "\n");
    test::writeFile((dir / "revision").string(), "0x02\n");
    if (label != nullptr) test::writeFile((dir / "label").string(), std::string(label) + "\n");
}

TEST(SysfsTree, PresentsDevicesAsTheWindowsTreeDoes) {
    test::SandboxRoot root;
    const fs::path sys = fs::path(root.path()) / "sys";
    // Devices nest inside their parent's directory as they do in sysfs; the port lies three levels
    // down.
    const fs::path port = sys / "devices/pci0000:00/0000:00:1c.0/0000:02:00.0/0000:03:01.0";
    writeDevice(sys / "devices/pci0000:00/0000:00:1c.0", "0xf00d", "0x0101", "0xf00d", "0x0001",
                "Root port");
    writeDevice(sys / "devices/pci0000:00/0000:00:1c.0/0000:02:00.0", "0xf00d", "0x8724", "0xfa01",
                "0xc102");
    writeDevice(port, "0xf00d", "0x8724", "0xfa01", "0xc102");
    // Children in ascending address order, whatever order the directory lists them in.
    writeDevice(port / "0000:0a:00.0", "0xf00d", "0x0300", "0x0000", "0x0000");
    writeDevice(port / "0000:04:00.0", "0x12d8", "0xe112", "0x0000", "0x0000");
    // "power" is not a 12-character PCI address, so it must never become a child.
    fs::create_directories(port / "power");  // not a device
    const fs::path links = sys / "bus/pci/devices";
    fs::create_directories(links);
    for (const char* rel :
         {"0000:00:1c.0", "0000:00:1c.0/0000:02:00.0", "0000:00:1c.0/0000:02:00.0/0000:03:01.0",
          "0000:00:1c.0/0000:02:00.0/0000:03:01.0/0000:04:00.0",
          "0000:00:1c.0/0000:02:00.0/0000:03:01.0/0000:0a:00.0"}) {
        // The links sit three levels below sys, in bus/pci/devices, so ../../../ leads back to
        // sys/devices. Each link is named after its last component.
        const fs::path target = fs::path("../../../devices/pci0000:00") / rel;
        fs::create_directory_symlink(target, links / target.filename());
    }

    auto set = systemTree().openPciDevices(kPresent | kAllClasses);
    ASSERT_NE(set, nullptr);
    std::vector<std::string> locations;
    DevNode node = 0;
    std::uint32_t count = 0;
    for (; set->member(count, &node); ++count) {
        std::string text;
        ASSERT_TRUE(set->readText(count, TextProperty::LocationInfo, &text));
        locations.push_back(text);
    }
    // Members come sorted by name. Bus 0x0a prints as 10 and device 0x1c as 28.
    EXPECT_EQ(locations, (std::vector<std::string>{
                             "PCI bus 0, device 28, function 0", "PCI bus 2, device 0, function 0",
                             "PCI bus 3, device 1, function 0", "PCI bus 4, device 0, function 0",
                             "PCI bus 10, device 0, function 0"}));

    std::string text;
    // Member 0 has a label file, which becomes its description. Member 1 has none and falls back
    // to its vendor and device IDs in upper case.
    ASSERT_TRUE(set->readText(0, TextProperty::Description, &text));
    EXPECT_EQ(text, "Root port");
    ASSERT_TRUE(set->readText(1, TextProperty::Description, &text));
    EXPECT_EQ(text, "PCI device F00D:8724");
    ASSERT_TRUE(set->readText(2, TextProperty::HardwareIds, &text));
    EXPECT_EQ(text, "PCI\\VEN_F00D&DEV_8724&SUBSYS_C102FA01&REV_02");
    ASSERT_TRUE(set->readText(2, TextProperty::Children, &text));
    // The port's children are 04:00.0 and 0a:00.0; the lower name wins.
    EXPECT_EQ(text, "PCI\\VEN_12D8&DEV_E112&SUBSYS_00000000&REV_02\\0000:04:00.0");
    // Member 3, 0000:04:00.0, has no PCI-address subdirectory.
    EXPECT_FALSE(set->readText(3, TextProperty::Children, &text)) << "a device without children";

    ASSERT_TRUE(set->member(2, &node));
    DevNode child = 0;
    std::uint32_t bus = 0;
    // The child becomes a node of the set numbered after the members. Its bus, 4, comes from its
    // own address, not from its parent.
    ASSERT_TRUE(set->firstChild(node, &child));
    ASSERT_TRUE(set->busNumber(child, &bus));
    EXPECT_EQ(bus, 4u);
    ASSERT_TRUE(set->instanceId(child, &text));
    EXPECT_EQ(text, "PCI\\VEN_12D8&DEV_E112&SUBSYS_00000000&REV_02\\0000:04:00.0");
    ASSERT_TRUE(set->busNumber(node, &bus));
    EXPECT_EQ(bus, 3u);
}

// A tree that another user can write to: no read may block on a FIFO, only
// regular files are read, and a link that leads nowhere is no device.
TEST(SysfsTree, NeverBlocksAndReadsOnlyRegularFiles) {
    // Each device breaks one rule: 01 has a FIFO label, 02 a FIFO vendor file, 03 a directory
    // named device, and 04 a link to nothing.
    test::SandboxRoot root;
    const fs::path devices = fs::path(root.path()) / "sys/devices/pci0000:00";
    const fs::path links = fs::path(root.path()) / "sys/bus/pci/devices";
    fs::create_directories(links);
    writeDevice(devices / "0000:00:01.0", "0xf00d", "0x0101", "0x0000", "0x0000");
    ASSERT_EQ(mkfifo((devices / "0000:00:01.0/label").c_str(), 0600), 0);
    writeDevice(devices / "0000:00:02.0", "0xf00d", "0x0102", "0x0000", "0x0000");
    fs::remove(devices / "0000:00:02.0/vendor");
    ASSERT_EQ(mkfifo((devices / "0000:00:02.0/vendor").c_str(), 0600), 0);
    writeDevice(devices / "0000:00:03.0", "0xf00d", "0x0103", "0x0000", "0x0000");
    fs::remove(devices / "0000:00:03.0/device");
    fs::create_directory(devices / "0000:00:03.0/device");
    for (const char* name : {"0000:00:01.0", "0000:00:02.0", "0000:00:03.0", "0000:00:04.0"})
        fs::create_directory_symlink(fs::path("../../../devices/pci0000:00") / name, links / name);

    auto set = systemTree().openPciDevices(kPresent);
    ASSERT_NE(set, nullptr);
    DevNode node = 0;
    EXPECT_TRUE(set->member(2, &node));
    // The dangling link to 04 is dropped, leaving exactly three members.
    EXPECT_FALSE(set->member(3, &node)) << "the link to 0000:00:04.0 leads nowhere";

    std::string text;
    // The FIFO opens without blocking because the open is non-blocking; it is then rejected as not
    // a regular file, so the description falls back to the IDs.
    ASSERT_TRUE(set->readText(0, TextProperty::Description, &text)) << "a FIFO label is no label";
    EXPECT_EQ(text, "PCI device F00D:0101");
    for (std::uint32_t index : {1u, 2u}) {
        std::string id = "untouched";
        // A FIFO vendor file or a directory in place of the device file makes the hardware ID
        // unreadable. Both the hardware ID and the instance ID then fail and leave the output as
        // it was.
        EXPECT_FALSE(set->readText(index, TextProperty::HardwareIds, &id)) << index;
        EXPECT_FALSE(set->instanceId(index, &id)) << index;
        EXPECT_EQ(id, "untouched");
    }
}

TEST(SysfsTree, MissingDeviceDirectoryFailsToOpen) {
    test::SandboxRoot root;
    // An empty sandbox has no sys/bus/pci/devices, so opening a set fails and returns null.
    EXPECT_EQ(systemTree().openPciDevices(kPresent), nullptr);
}

#endif

}  // namespace
}  // namespace talvern::pci
