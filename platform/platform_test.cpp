// The platform layer, the same cases on both platforms.
#include <cstdio>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "files.h"
#include "named_lock.h"
#include "paths.h"
#include "shared_file.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace talvern::platform {
namespace {

using test::SandboxRoot;

// Uses EXPECT rather than ASSERT so it can still return the null pointer; each caller then asserts
// that the lock exists before using it.
std::unique_ptr<NamedLock> openLock(const std::string& name) {
    LockCreateFailure failure;
    std::uint32_t error = 0;
    auto lock = NamedLock::createOrOpen(name, &failure, &error);
    EXPECT_NE(lock, nullptr) << "error " << error;
    return lock;
}

// The expectations require SandboxRoot to make its directory the override, so each fixed path
// becomes root.path() followed by the platform's relative part, on Linux also /sys and the
// registry tree.
TEST(Paths, RootOverrideAppliesToEveryFixedPath) {
    SandboxRoot root;
#if defined(_WIN32)
    EXPECT_EQ(fixedPath(FixedPath::SystemDescription), root.path() + "\\Windows\\pxisys.ini");
    EXPECT_EQ(fixedPath(FixedPath::TriggerManagerLog), root.path() + "\\temp\\talvern\\TRM_logFile.txt");
    EXPECT_EQ(fixedPath(FixedPath::BridgeDriverLog), root.path() + "\\temp\\CD_logFile.txt");
#else
    EXPECT_EQ(fixedPath(FixedPath::SystemDescription), root.path() + "/etc/pxisa/pxisys.ini");
    EXPECT_EQ(fixedPath(FixedPath::TriggerCache), root.path() + "/run/talvern/talvern_trm_cache.bin");
    EXPECT_EQ(fixedPath(FixedPath::SysfsRoot), root.path() + "/sys");
    EXPECT_EQ(fixedPath(FixedPath::RegistryRoot), root.path() + "/etc/pxisa/registry/HKEY_LOCAL_MACHINE");
#endif
}

TEST(Paths, DefaultsWithoutOverride) {
    // With TALVERN_ROOT unset, Windows paths fall back to drive "c:", and Linux paths stay
    // absolute because the root prefix is empty.
    test::unsetEnv("TALVERN_ROOT");
#if defined(_WIN32)
    EXPECT_EQ(fixedPath(FixedPath::TriggerCache), "c:\\Windows\\talvern_trm_cache.bin");
    EXPECT_EQ(fixedPath(FixedPath::ExpressSystemDescription), "c:\\Windows\\pxiesys.ini");
    EXPECT_EQ(fixedPath(FixedPath::SwitchDriverLog), "c:\\temp\\talvern\\CD_logFile.txt");
#else
    EXPECT_EQ(fixedPath(FixedPath::TriggerCache), "/run/talvern/talvern_trm_cache.bin");
    EXPECT_EQ(fixedPath(FixedPath::LockDir), "/run/talvern-lock");
    EXPECT_EQ(fixedPath(FixedPath::ExpressSystemDescription), "/etc/pxisa/pxiesys.ini");
    EXPECT_EQ(fixedPath(FixedPath::SwitchDriverLog), "/tmp/talvern/CD_logFile.txt");
#endif
}

TEST(Files, ExistenceTestsTellFilesFromDirectories) {
    SandboxRoot root;
    const std::string file = root.under("a.bin");
    EXPECT_FALSE(isFile(file));
    ASSERT_TRUE(test::writeFile(file, "x"));
    EXPECT_TRUE(isFile(file));
    EXPECT_FALSE(isDirectory(file));
    EXPECT_TRUE(isDirectory(root.path()));
    EXPECT_FALSE(isFile(root.path()));
    EXPECT_TRUE(deleteFile(file));
    EXPECT_FALSE(isFile(file));
    // deleteFile reports false when nothing is left to delete.
    EXPECT_FALSE(deleteFile(file));
}

TEST(Files, ReadAllStopsAtItsBound) {
    SandboxRoot root;
    const std::string path = root.under("big.ini");
    ASSERT_TRUE(test::writeFile(path, std::string(20000, 'x')));
    File f = File::open(path, File::Mode::Read);
    std::string text;
    // A 20000-byte file read with a bound of 10000 stops at exactly 10000 bytes and reports false;
    // a bound equal to the file size reads it all and succeeds.
    EXPECT_FALSE(f.readAll(&text, 10000));
    EXPECT_EQ(text.size(), 10000u);
    File g = File::open(path, File::Mode::Read);
    EXPECT_TRUE(g.readAll(&text, 20000));
    EXPECT_EQ(text.size(), 20000u);
}

#if !defined(_WIN32)
TEST(Files, OnlyRegularFilesAreOpenedAndNoOpenBlocks) {
    SandboxRoot root;
    const std::string fifo = root.under("fifo");
    test::FifoTrap trap(fifo);
    ASSERT_TRUE(trap.created());
    // A FIFO opened for reading normally waits for a writer, so each mode must refuse it by its
    // type rather than block.
    for (File::Mode mode : {File::Mode::Read, File::Mode::WriteInPlace, File::Mode::Append}) {
        EXPECT_FALSE(File::open(fifo, mode).isOpen());
    }
    std::string why;
    EXPECT_FALSE(File::openShared(fifo, true, &why).isOpen());
    EXPECT_EQ(why, "is not a regular file");
    // /dev/null is a character device, so it fails the regular-file check as well.
    EXPECT_FALSE(File::open("/dev/null", File::Mode::Read).isOpen());
    EXPECT_FALSE(trap.hadToRelease());
}

TEST(Files, SharedFilesAreCreatedForTheGroupOrPrivateWhateverTheUmask) {
    SandboxRoot root;
    const std::string path = root.under("shared.bin");
    // A zero umask lets the requested mode reach the file unmasked, so the check sees exactly what
    // openShared chose; the old mask is restored at once.
    const mode_t old = ::umask(0);
    std::string why;
    File f = File::openShared(path, true, &why);
    ::umask(old);
    ASSERT_TRUE(f.isOpen()) << why;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const struct group* g = ::getgrnam(kTrustedGroup);
    // When the trusted group exists, the file is shared with it (0660, that group); otherwise only
    // the owner may use it (0600).
    if (g != nullptr) {
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(st.st_gid, g->gr_gid);
    } else {
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // Reopened as it is, and refused once every user may write it.
    EXPECT_TRUE(File::openShared(path, true, &why).isOpen());
    // 0666 adds write access for others, which openShared refuses when the file is reopened.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    EXPECT_FALSE(File::openShared(path, false, &why).isOpen());
    EXPECT_EQ(why, "is writable by every user");
}

TEST(Paths, RootOverrideIsIgnoredBySetgidPrograms) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a program another group here";
    SandboxRoot root;
    std::string out;
    // Run as built, print_root shows the sandbox root in brackets; the setgid copy below must show
    // an empty pair, because secure_getenv returns null there.
    ASSERT_EQ(test::runProgram(test::programPath("print_root"), {}, &out), 0);
    EXPECT_EQ(out, "[" + root.path() + "]\n");
    const std::string copy = root.under("print_root_setgid");
    std::string bytes;
    ASSERT_TRUE(test::readFile(test::programPath("print_root"), &bytes));
    ASSERT_TRUE(test::writeFile(copy, bytes));
    ASSERT_EQ(::chown(copy.c_str(), 0, 65534), 0);
    // Mode 02755 sets the setgid bit, so the copy runs with a group other than its caller's.
    ASSERT_EQ(::chmod(copy.c_str(), 02755), 0);
    ASSERT_EQ(test::runProgram(copy, {}, &out), 0);
    EXPECT_EQ(out, "[]\n");
}
#endif

TEST(Files, WriteInPlaceKeepsTheTailUntilTruncated) {
    SandboxRoot root;
    const std::string path = root.under("state.bin");
    ASSERT_TRUE(test::writeFile(path, "0123456789"));
    File f = File::open(path, File::Mode::WriteInPlace);
    ASSERT_TRUE(f.isOpen());
    // WriteInPlace does not truncate on open: "abc" overwrites the first three of ten bytes,
    // leaving "abc3456789".
    EXPECT_EQ(f.write("abc", 3), 3u);
    f.close();
    EXPECT_EQ(test::readFileOrEmpty(path), "abc3456789");
    f = File::open(path, File::Mode::WriteInPlace);
    EXPECT_EQ(f.size(), 10);
    // Only the explicit truncate shortens the file, here from 10 bytes to 3.
    EXPECT_TRUE(f.truncate(3));
    f.close();
    EXPECT_EQ(test::readFileOrEmpty(path), "abc");
}

TEST(Files, BinaryBytesRoundTripUnchanged) {
    SandboxRoot root;
    const std::string path = root.under("bytes.bin");
    // Newline, carriage return, 0x1A, NUL and 0xFF are bytes that a text-mode stream could
    // translate or treat as an end; all seven must come back as written.
    const std::string bytes("\x0A\x0D\x1A\x00\xFF\x0D\x0A", 7);
    File w = File::open(path, File::Mode::WriteInPlace);
    ASSERT_EQ(w.write(bytes.data(), bytes.size()), bytes.size());
    w.close();
    File r = File::open(path, File::Mode::Read);
    char buf[16] = {};
    // read returns the byte count, so 7 is expected even though the buffer holds 16.
    EXPECT_EQ(r.read(buf, sizeof(buf)), bytes.size());
    EXPECT_EQ(std::string(buf, bytes.size()), bytes);
}

TEST(Files, AppendAddsAtTheEndAndReadOfMissingFileFails) {
    SandboxRoot root;
    const std::string path = root.under("log.txt");
    for (const char* s : {"one\n", "two\n"}) {
        // Each pass opens the file anew, so the second write lands after the first rather than
        // over it.
        File f = File::open(path, File::Mode::Append);
        ASSERT_TRUE(f.isOpen());
        f.write(s, 4);
    }
    EXPECT_EQ(test::readFileOrEmpty(path), "one\ntwo\n");
    // Read mode does not create a missing file.
    EXPECT_FALSE(File::open(root.under("missing"), File::Mode::Read).isOpen());
}

TEST(Files, ADirectoryCannotBeOpenedAsAFile) {
    // Windows refuses it in every mode; Linux would let a directory be opened for
    // reading and then fail the read, which callers would take for an empty file.
    SandboxRoot root;
    for (File::Mode mode : {File::Mode::Read, File::Mode::WriteInPlace, File::Mode::Append}) {
        EXPECT_FALSE(File::open(root.path(), mode).isOpen()) << static_cast<int>(mode);
    }
}

TEST(NamedLock, ExcludesThreadsOfOneProcess) {
    SandboxRoot root;
    // Two separate objects of one name are each used by two threads, so the lock must exclude
    // threads that share an object as well as threads on different objects.
    auto a = openLock("Global\\TalvernTestLock");
    auto b = openLock("Global\\TalvernTestLock");
    ASSERT_TRUE(a && b);
    // Each holder stays inside for a while, long enough for the others to run
    // into it, and updates a plain counter across that pause: any overlap
    // shows as two holders inside at once and as a lost update.
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int counter = 0;
    auto worker = [&](NamedLock* lock) {
        for (int i = 0; i < kRounds; ++i) {
            lock->wait();
            if (++inside != 1) ++overlaps;
            const int seen = counter;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            counter = seen + 1;
            --inside;
            lock->release();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, (t % 2) ? a.get() : b.get());
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    // With no lost update, the counter reaches 4 threads times 25 rounds, which is 100.
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(NamedLock, HolderThatDiesIsReportedUntilAHolderRecovers) {
    SandboxRoot root;
    const std::string name = "Global\\TalvernDyingHolder";
    const std::string ready = root.under("holder-ready");
    test::ChildProcess holder = test::ChildProcess::start(test::programPath("lock_holder"), {name, ready});
    ASSERT_TRUE(test::waitForFile(ready, 60000));
    // Open before the kill: a Windows mutex lives only while some handle is open.
    auto lock = openLock(name);
    ASSERT_TRUE(lock);
    holder.kill();
    // The killed holder never released the lock. On Linux the kernel drops its flock, but the held
    // mark stays in the shared page; Windows reports the mutex abandoned.
    EXPECT_EQ(lock->wait(), LockWait::PreviousHolderDied);
    EXPECT_TRUE(lock->previousHolderDied());
    // On Linux, release leaves the unrecovered-death mark rather than the free mark while the
    // death seen in this hold is still flagged.
    lock->release();
#if !defined(_WIN32)
    // Released without recovering: the next holder, through another opening of
    // the lock (as in another process), is told too.
    {
        auto other = openLock(name);
        ASSERT_TRUE(other);
        // other maps the same file, so it reads the mark that lock's release left.
        EXPECT_EQ(other->wait(), LockWait::PreviousHolderDied);
        other->release();
    }
#endif
    // The outcome is not checked: on Linux this wait again finds the unrecovered mark written by
    // other's release, while a Windows mutex reports abandonment only to the first waiter.
    lock->wait();
    EXPECT_TRUE(lock->previousHolderDied());
    lock->clearPreviousHolderDied();
    lock->release();
    // With the death acknowledged before the release, the free mark is written, so this wait is
    // expected to be a normal acquisition.
    EXPECT_EQ(lock->wait(), LockWait::Acquired);
    EXPECT_FALSE(lock->previousHolderDied());
    lock->release();
}

// The change counter: what one holder notes, the next holder (another open of
// the file, as another process has) reads; unknown while not held.
TEST(NamedLock, ChangeCounterIsSeenByTheNextHolder) {
    SandboxRoot root;
    const std::string name = "Global\\TalvernCounter";
    auto first = openLock(name);
    auto second = openLock(name);
    ASSERT_TRUE(first && second);
    // The lock is not held yet, so no count is known.
    EXPECT_EQ(first->changeCount(), std::nullopt);
    ASSERT_EQ(first->wait(), LockWait::Acquired);
#if defined(_WIN32)
    EXPECT_EQ(first->changeCount(), std::nullopt);
    first->release();
#else
    // The first holder of a fresh file finds the count at 0 and sets it to a random value ORed
    // with 1, so before is never 0.
    const std::optional<std::uint64_t> before = first->changeCount();
    ASSERT_TRUE(before.has_value());
    first->noteStateWritten();
    first->noteStateWritten();
    first->release();
    ASSERT_EQ(second->wait(), LockWait::Acquired);
    // second maps the same page, so it reads the two raises that first made.
    EXPECT_EQ(second->changeCount(), *before + 2);
    second->release();
    // A lock file that replaces this one does not start where a fresh file
    // would have started this one: a count noted before cannot match it.
    EXPECT_NE(*before, 0u);
    const std::string path = NamedLock::location(name).substr(std::string("lock file ").size());
    // Renaming an empty file over the path leaves second's descriptor on a file with no links. Its
    // next wait sees that, reopens the path, extends the empty file to 4096 bytes and gives it a
    // fresh random start.
    ASSERT_TRUE(test::writeFile(path + ".new", ""));
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    ASSERT_EQ(second->wait(), LockWait::Acquired);
    const std::optional<std::uint64_t> replaced = second->changeCount();
    second->release();
    ASSERT_TRUE(replaced.has_value());
    // The new start, a random value ORed with 1, is nonzero and, barring a coincidence, differs
    // from the old count.
    EXPECT_NE(*replaced, *before + 2);
    EXPECT_NE(*replaced, 0u);
#endif
}

#if !defined(_WIN32)
// A lock file shorter than its mapped page would end the process with SIGBUS on
// first use: it is refused with the usual line; an empty one is made whole.
TEST(NamedLock, ShortLockFileIsRefusedAndAnEmptyOneExtended) {
    SandboxRoot root;
    const std::string name = "Global\\TalvernShort";
    const std::string path = NamedLock::location(name).substr(std::string("lock file ").size());
    // 100 zero bytes: the file is not empty, so it is not extended, and it is shorter than the
    // 4096-byte mapping, so it is refused.
    ASSERT_TRUE(test::writeFile(path, std::string(100, '\0')));
    LockCreateFailure failure;
    std::uint32_t error = 0;
    std::string reason;
    EXPECT_EQ(NamedLock::createOrOpen(name, &failure, &error, &reason), nullptr);
    EXPECT_EQ(failure, LockCreateFailure::Create);
    EXPECT_EQ(reason, "is 100 bytes long, shorter than the 4096 bytes a lock file has");
    // Once emptied, the file is extended to the full mapped size when it is opened.
    ASSERT_TRUE(test::writeFile(path, ""));
    auto lock = openLock(name);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->wait(), LockWait::Acquired);
    lock->release();
    // The extension stays on disk after the release.
    EXPECT_EQ(test::readFileOrEmpty(path).size(), 4096u);
}
#endif

}  // namespace
}  // namespace talvern::platform
