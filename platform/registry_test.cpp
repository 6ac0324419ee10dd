// The registry facility: the real registry under Wine, its file form on Linux.
#include "registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "paths.h"
#include "test_support.h"

namespace talvern::platform {
namespace {

using test::SandboxRoot;

// A key of the test's own, unique per sandbox, removed afterwards.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sandbox directory's last path component names the test's key under
        // SOFTWARE\TalvernTest.
        key_ = "SOFTWARE\\TalvernTest\\" + std::filesystem::path(root_.path()).filename().string();
    }
    // This also runs after a test has already deleted the key, which relies on a missing key
    // deleting as Ok.
    void TearDown() override { EXPECT_EQ(deleteRegistryKey(key_), RegistryStatus::Ok); }

    SandboxRoot root_;
    std::string key_;
};

TEST_F(RegistryTest, WrittenValueReadsBackWithItsSize) {
    // Backslashes and spaces in the value, and spaces in the key components, must come back
    // unchanged.
    const std::string value = "c:\\modules\\sim system module.dll";
    ASSERT_EQ(writeRegistryString(key_ + "\\Vendor X\\Model 7", "Library", value),
              RegistryStatus::Ok);

    const RegistryResult size = registryStringSize(key_ + "\\Vendor X\\Model 7", "Library");
    ASSERT_EQ(size.status, RegistryStatus::Ok);
    // The value has 32 characters, so its size is 33, the NUL included.
    EXPECT_EQ(size.bytes, value.size() + 1);

    char buffer[64];
    // The 'x' filler shows any byte that was written beyond the offered size.
    std::memset(buffer, 'x', sizeof(buffer));
    const RegistryResult read =
        readRegistryString(key_ + "\\Vendor X\\Model 7", "Library", buffer, size.bytes);
    ASSERT_EQ(read.status, RegistryStatus::Ok);
    EXPECT_EQ(std::string(buffer), value);
    // buffer[33] is the first byte past the 33 bytes offered.
    EXPECT_EQ(buffer[size.bytes], 'x');  // nothing past the offered size
}

TEST_F(RegistryTest, ValueLargerThanTheBufferIsRefusedWithinIt) {
    const std::string value(40, 'p');
    ASSERT_EQ(writeRegistryString(key_, "Library", value), RegistryStatus::Ok);
    char buffer[32];
    std::memset(buffer, 'x', sizeof(buffer));
    // The 40-character value needs 41 bytes, but only 20 of the 32-byte buffer are offered;
    // indices 20 to 31 must keep their 'x'.
    const RegistryResult read = readRegistryString(key_, "Library", buffer, 20);
    EXPECT_EQ(read.status, RegistryStatus::TooSmall);
    for (std::size_t i = 20; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 'x') << i;
}

TEST_F(RegistryTest, MissingKeyOrValueIsNotFound) {
    // A missing subkey and, below, a missing value in an existing key must both report NotFound.
    EXPECT_EQ(registryStringSize(key_ + "\\absent", "Library").status, RegistryStatus::NotFound);
    ASSERT_EQ(writeRegistryString(key_, "Other", "v"), RegistryStatus::Ok);
    EXPECT_EQ(registryStringSize(key_, "Library").status, RegistryStatus::NotFound);
    char buffer[8];
    EXPECT_EQ(readRegistryString(key_, "Library", buffer, sizeof(buffer)).status,
              RegistryStatus::NotFound);
}

TEST_F(RegistryTest, DeletingAKeyTakesItsSubkeys) {
    ASSERT_EQ(writeRegistryString(key_ + "\\a\\b", "Library", "v"), RegistryStatus::Ok);
    ASSERT_EQ(deleteRegistryKey(key_), RegistryStatus::Ok);
    EXPECT_EQ(registryStringSize(key_ + "\\a\\b", "Library").status, RegistryStatus::NotFound);
    // The second delete finds nothing and must still return Ok.
    EXPECT_EQ(deleteRegistryKey(key_), RegistryStatus::Ok);  // already gone
}

#if !defined(_WIN32)
// Writes the value file directly in the file form, bypassing writeRegistryString.
TEST_F(RegistryTest, FileFormIsOneFilePerValueWithOneNewlineIgnored) {
    const std::string dir = fixedPath(FixedPath::RegistryRoot) + "/SOFTWARE/TalvernTest/" +
                            std::filesystem::path(root_.path()).filename().string() + "/V/M";
    std::filesystem::create_directories(dir);
    // Of the two newlines only the last is dropped, so 18 path characters, one newline and the NUL
    // give bytes 20.
    ASSERT_TRUE(test::writeFile(dir + "/Library", "/opt/sim/libsim.so\n\n"));
    char buffer[64];
    const RegistryResult read =
        readRegistryString(key_ + "\\V\\M", "Library", buffer, sizeof(buffer));
    ASSERT_EQ(read.status, RegistryStatus::Ok);
    EXPECT_EQ(std::string(buffer), "/opt/sim/libsim.so\n");  // only one newline is the file's end
    EXPECT_EQ(read.bytes, 20u);
}

TEST_F(RegistryTest, NamesThatWouldLeaveTheTreeAreRefused) {
    // A value planted outside the registry tree must stay out of reach.
    ASSERT_TRUE(test::writeFile(root_.under("etc/pxisa/Library"), "/evil.so"));
    const std::string base = "SOFTWARE\\TalvernTest\\";
    for (const std::string& key :
         {base + "..\\..\\..\\..", base + ".", base + "a/../..", base + "\\x", std::string("..")}) {
        EXPECT_EQ(registryStringSize(key, "Library").status, RegistryStatus::InvalidName) << key;
        EXPECT_EQ(writeRegistryString(key, "Library", "v"), RegistryStatus::InvalidName) << key;
    }
    // The value names are "..", a name containing '/', and the empty name.
    for (const std::string& name : {std::string(".."), std::string("a/b"), std::string("")}) {
        EXPECT_EQ(registryStringSize(key_, name).status, RegistryStatus::InvalidName) << name;
    }
    EXPECT_EQ(deleteRegistryKey(""), RegistryStatus::InvalidName);
}

TEST_F(RegistryTest, AValueFileThatIsAFifoOrHugeIsRefusedAtOnce) {
    const std::string dir = fixedPath(FixedPath::RegistryRoot) + "/SOFTWARE/TalvernTest/" +
                            std::filesystem::path(root_.path()).filename().string() + "/V/M";
    std::filesystem::create_directories(dir);
    {
        // A FIFO at the value path: the read must report NotFound and the write Failed, since
        // neither accepts a non-regular file, and the non-blocking opens must not wait on it.
        test::FifoTrap fifo(dir + "/Library");
        ASSERT_TRUE(fifo.created());
        EXPECT_EQ(registryStringSize(key_ + "\\V\\M", "Library").status, RegistryStatus::NotFound);
        EXPECT_EQ(writeRegistryString(key_ + "\\V\\M", "Library", "v"), RegistryStatus::Failed);
        EXPECT_FALSE(fifo.hadToRelease());
    }
    // 1 MiB is far beyond the 64 KiB limit, so the read fails with Failed rather than reading to
    // the end.
    ASSERT_TRUE(test::writeFile(dir + "/Library", std::string(1 << 20, 'p')));
    EXPECT_EQ(registryStringSize(key_ + "\\V\\M", "Library").status, RegistryStatus::Failed);
}
#endif

}  // namespace
}  // namespace talvern::platform
