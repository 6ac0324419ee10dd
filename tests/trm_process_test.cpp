// The trigger state shared between processes: hosts that load the real
// library, a holder of the global mutex that dies, and the cache file's
// registration for deletion at restart.
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <filesystem>
#include <vector>

#include "dynamic_library.h"
#include "files.h"
#include "library_entry.h"
#include "log.h"
#include "named_lock.h"
#include "trm_test_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace talvern::trm::test {
namespace {

using talvern::test::ChildProcess;
using talvern::test::programPath;
using talvern::test::runProgram;

using ProcessTest = TrmTest;

TEST_F(ProcessTest, SessionOpenedInOneProcessIsClosedFromAnother) {
    std::string out;
    ASSERT_EQ(runProgram(programPath("pxictl"), {"open", "scope"}, &out), 0);
    EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), "0");
    ASSERT_EQ(runProgram(programPath("pxictl"), {"open", "scope"}, &out), 0);
    EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), "1");
    EXPECT_EQ(runProgram(programPath("pxictl"), {"close", "0"}), 0);
    // This process sees what the others did, and the next close fails there too.
    EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(0), TRM_ERROR_SESSION_CLOSED);
    EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(1), TRM_SUCCESS);
    EXPECT_EQ(runProgram(programPath("pxictl"), {"close", "1"}), 1);
}

// This process keeps its image of the state between calls; another process
// changes the state through the library, and the next call here must see it.
// A process that starts afresh always reads the file.
TEST_F(ProcessTest, AChangeByAnotherProcessIsSeenByAProcessThatKeepsItsImage) {
    const std::int32_t mine = open("keeper");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Calls that change nothing: this process has the state and its count.
        EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(mine + 1)), TRM_ERROR_SESSION_CLOSED);
        newLogMessages();
        EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(mine + 1)), TRM_ERROR_SESSION_CLOSED);
        // A call that uses its image still says it read the cache.
        const auto log = newLogMessages();
        EXPECT_TRUE(contains(log, "readCache(): cache file exists: reading data"));
        EXPECT_TRUE(contains(log, "readCache(): cache successfully read"));
        std::string out;
        ASSERT_EQ(runProgram(programPath("pxictl"), {"open", "remote"}, &out), 0);
        // The new process read the file: it found this process's session taken.
        EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), std::to_string(mine + 1));
        EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(mine + 1)), TRM_SUCCESS);
        EXPECT_EQ(runProgram(programPath("pxictl"), {"close", std::to_string(mine + 1)}), 1);
    }
}

// Every writer is expected to go through the library: a file changed in place
// by other means is seen by a process that starts afterwards, and (on Linux,
// where the lock's change count lets a process keep its image) by a running
// process only after the next change made through the library.
TEST_F(ProcessTest, AFileChangedBehindTheLibrarysBackIsSeenByANewProcess) {
    const std::int32_t mine = open("keeper");
    EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(mine + 1)), TRM_ERROR_SESSION_CLOSED);
    // Close this process's session in the file, in place.
    std::string image;
    ASSERT_TRUE(talvern::test::readFile(cachePath(), &image));
    ASSERT_EQ(image.size(), kStateSize);
    const std::size_t inUse = offsetof(TriggerManagerState, sessions) + sizeof(SessionSlot) * static_cast<std::size_t>(mine);
    ASSERT_EQ(image[inUse], 1);
    {
        platform::File f = platform::File::open(cachePath(), platform::File::Mode::WriteInPlace);
        const char closed = 0;
        ASSERT_EQ(f.writeAt(&closed, 1, inUse), 1u);
    }
    EXPECT_EQ(runProgram(programPath("pxictl"), {"close", std::to_string(mine)}), 1);
#if defined(_WIN32)
    const std::int32_t here = TRM_ERROR_SESSION_CLOSED;  // no change count there: every call reads
#else
    const std::int32_t here = TRM_SUCCESS;
#endif
    EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(mine)), here);
}

TEST_F(ProcessTest, ConcurrentHostsLoseNoUpdate) {
    constexpr int kWorkers = 4;
    constexpr int kOpensEach = 15;
    std::vector<ChildProcess> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(ChildProcess::start(programPath("trm_worker"),
                                              {"worker-" + std::to_string(w), std::to_string(kOpensEach)}));
    }
    for (auto& w : workers) EXPECT_EQ(w.wait(), 0);
    readCache();
    int open = 0;
    for (const SessionSlot& s : state().sessions) open += s.inUse;
    EXPECT_EQ(open, kWorkers * kOpensEach);
    int clients = 0;
    for (const ClientSlot& c : state().clients) clients += c.label[0] != '\0';
    EXPECT_EQ(clients, kWorkers);
}

TEST_F(ProcessTest, HolderThatDiesIsReportedAndTheCallCarriesOn) {
    const std::string ready = root_->under("holder-ready");
    ChildProcess holder = ChildProcess::start(programPath("lock_holder"), {"Global\\TRM_Mutex", ready});
    ASSERT_TRUE(talvern::test::waitForFile(ready, 60000));
    holder.kill();
    EXPECT_EQ(open("bench"), 0);
    // The number is the wait's own result, WAIT_ABANDONED, on both platforms.
    const auto log = newLogMessages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "WriteLogFile: failed to lock global mutex: 128");
    EXPECT_EQ(log[1], "PXISA_ChassisTrig_OpenChassis(1, bench)");
    // Served normally afterwards.
    EXPECT_EQ(open("bench"), 1);
    for (const auto& line : newLogMessages()) EXPECT_EQ(line.find("failed to lock"), std::string::npos) << line;
}

// The lock file's path, from the lock's location text.
std::string lockFilePath() {
    return platform::NamedLock::location("Global\\TRM_Mutex").substr(std::string("lock file ").size());
}

TEST_F(ProcessTest, ALockThatCannotBeTakenRefusesEveryCallAndChangesNothing) {
    // Another user's directory or symbolic link at the lock file's path (Linux),
    // another object holding the mutex's name (Windows): calls must not go on
    // unlocked.
    common::closeGlobalMutex();
    const std::string where = platform::NamedLock::location("Global\\TRM_Mutex");
#if defined(_WIN32)
    const std::vector<std::string> squats = {"another object"};
#else
    const std::vector<std::string> squats = {"directory", "symbolic link"};
#endif
    for (const std::string& squat : squats) {
        SCOPED_TRACE(squat);
#if defined(_WIN32)
        HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, "Global\\TRM_Mutex");
        ASSERT_NE(squatter, nullptr);
#else
        ASSERT_TRUE(talvern::test::removeTree(lockFilePath()));
        if (squat == "directory") {
            ASSERT_TRUE(platform::makeDirectories(lockFilePath()));
        } else {
            ASSERT_TRUE(talvern::test::writeFile(root_->under("elsewhere"), ""));
            ASSERT_EQ(::symlink(root_->under("elsewhere").c_str(), lockFilePath().c_str()), 0);
        }
#endif
        // The load reports it (a Windows load then fails; a Linux one cannot).
        EXPECT_FALSE(platform::onLibraryEvent(platform::LibraryEvent::ProcessAttach, false));
        newLogMessages();
        std::int32_t id = -1;
        EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(1, "bench", &id), TRM_ERROR_FAILED);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(0), TRM_ERROR_FAILED);
        EXPECT_FALSE(platform::isFile(cachePath()));
        const auto log = newLogMessages();
        EXPECT_TRUE(contains(log, "PXISA_ChassisTrig_OpenChassis: no global mutex, call refused: " + where +
                                      " cannot be used"));
        bool why = false;
        for (const auto& line : log) why |= line.rfind("createGlobalMutex: " + where + " refused: it ", 0) == 0;
        EXPECT_TRUE(why);
#if defined(_WIN32)
        CloseHandle(squatter);
#endif
    }
#if !defined(_WIN32)
    ASSERT_TRUE(talvern::test::removeTree(lockFilePath()));
#endif
    // Put right, the next call takes the lock and is served.
    EXPECT_EQ(open("bench"), 0);
}

#if !defined(_WIN32)
TEST_F(ProcessTest, LockFileRemovedWhileHeldIsTakenAgainOnTheNewFile) {
    // A holder of the old file, and a second process queued behind it on that file.
    const std::string ready = root_->under("holder-ready");
    ChildProcess holder = ChildProcess::start(programPath("lock_holder"), {"Global\\TRM_Mutex", ready});
    ASSERT_TRUE(talvern::test::waitForFile(ready, 60000));
    ChildProcess waiter = ChildProcess::start(programPath("trm_worker"), {"waiter", "1"});
    std::this_thread::sleep_for(std::chrono::seconds(1));  // time to open the old file and queue on it
    // The file is removed, and this process takes the lock on the new one.
    ASSERT_EQ(::unlink(lockFilePath().c_str()), 0);
    platform::LockCreateFailure failure;
    std::uint32_t error = 0;
    auto lock = platform::NamedLock::createOrOpen("Global\\TRM_Mutex", &failure, &error);
    ASSERT_TRUE(lock);
    ASSERT_EQ(lock->wait(), platform::LockWait::Acquired);
    // The old holder goes: the waiter gets the old file, must see that it is no
    // longer the lock and queue on the new one, which this process holds.
    holder.kill();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(waiter.isRunning());
    EXPECT_FALSE(platform::isFile(cachePath()));  // nothing changed under this process's lock
    lock->release();
    EXPECT_EQ(waiter.wait(), 0);
    // One session each, never the same ID twice.
    EXPECT_EQ(open("bench"), 1);
}

TEST_F(ProcessTest, AStateWriteAfterTheLockFileWentIsRefused) {
    // Removed while this caller held it: a newcomer may already be in, so the
    // holder writes nothing.
    ASSERT_EQ(common::globalMutex->wait(), platform::LockWait::Acquired);
    ASSERT_EQ(::unlink(lockFilePath().c_str()), 0);
    EXPECT_THROW(writeCache(), CallRefused);
    common::globalMutex->release();
    EXPECT_FALSE(platform::isFile(cachePath()));
    EXPECT_TRUE(contains(newLogMessages(),
                         "writeCache(): ERROR: the lock file was removed or replaced while held: nothing written"));
    EXPECT_EQ(open("bench"), 0);
}
#endif

TEST_F(ProcessTest, ACallThatFindsTheHolderDeadLogsTheWaitsResult) {
    const std::string ready = root_->under("holder-ready");
    ChildProcess holder = ChildProcess::start(programPath("lock_holder"), {"Global\\TRM_Mutex", ready});
    ASSERT_TRUE(talvern::test::waitForFile(ready, 60000));
    holder.kill();
    newLogMessages();
    // The call's own wait is the first to meet the dead holder.
    { CallFrame frame("PXISA_ChassisTrig_Test"); }
    const auto log = newLogMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "PXISA_ChassisTrig_Test: failed to lock global mutex: 128");
}

// A library loaded at run time and never unloaded is told of the process end
// after its static objects were destroyed; the line still carries the host's
// name. glibc fills freed memory with the MALLOC_PERTURB_ byte, so a name read
// after it was freed shows.
TEST_F(ProcessTest, TheProcessEndLineCarriesTheHostsName) {
    talvern::test::setEnv("MALLOC_PERTURB_", "165");
    EXPECT_EQ(runProgram(programPath("library_host"), {"TALVERNTriggerManager"}), 0);
    talvern::test::unsetEnv("MALLOC_PERTURB_");
    const auto log = newLogMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "DllMain(DLL_PROCESS_DETACH) from " + programPath("library_host") + " Process termincating");
}

#if !defined(_WIN32)
// Open descriptors of this process.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}
#endif

TEST_F(ProcessTest, LoadingAndUnloadingTheLibraryLeavesNoHandleOpen) {
    const auto cycle = [] {
        platform::DynamicLibrary lib =
            platform::DynamicLibrary::load(talvern::test::sharedLibraryPath("TALVERNTriggerManager"));
        ASSERT_TRUE(lib.isLoaded()) << lib.errorText();
        auto open = reinterpret_cast<PXISA_ChassisTrig_OpenChassis_Fn>(lib.symbol("PXISA_ChassisTrig_OpenChassis"));
        ASSERT_NE(open, nullptr);
        std::int32_t id = -1;
        EXPECT_EQ(open(1, "cycler", &id), TRM_SUCCESS);
    };
    constexpr int kCycles = 20;
#if defined(_WIN32)
    // This process's own handle goes first; once every loaded copy closed its
    // handle too, the named mutex no longer exists.
    common::closeGlobalMutex();
    for (int i = 0; i < kCycles; ++i) cycle();
    HANDLE left = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\TRM_Mutex");
    EXPECT_EQ(left, nullptr) << "a handle of the global mutex is still open";
    if (left != nullptr) CloseHandle(left);
#else
    cycle();  // whatever the first load sets up for good
    const std::size_t before = openDescriptors();
    for (int i = 0; i < kCycles; ++i) cycle();
    EXPECT_EQ(openDescriptors(), before);
#endif
}

TEST_F(ProcessTest, LoadAndUnloadAreToldApartByHowTheLibraryCameIn) {
    EXPECT_EQ(runProgram(programPath("trm_static_host"), {}), 0);
    EXPECT_EQ(runProgram(programPath("trm_worker"), {"dynamic", "1"}), 0);
    const auto log = newLogMessages();
    std::vector<std::string> frame;
    for (const auto& line : log) {
        if (line.rfind("DllMain(DLL_PROCESS_", 0) == 0) frame.push_back(line);
    }
    ASSERT_EQ(frame.size(), 4u);
    const std::string staticHost = programPath("trm_static_host");
    const std::string worker = programPath("trm_worker");
    EXPECT_EQ(frame[0], "DllMain(DLL_PROCESS_ATTACH) from " + staticHost + " Static call!");
    EXPECT_EQ(frame[1], "DllMain(DLL_PROCESS_DETACH) from " + staticHost + " Process termincating");
    EXPECT_EQ(frame[2], "DllMain(DLL_PROCESS_ATTACH) from " + worker + " Dynnamic call!");
    // The worker unloads the library before it ends.
    EXPECT_EQ(frame[3], "DllMain(DLL_PROCESS_DETACH) from " + worker + " FreeLibrary()!");
}

#if defined(_WIN32)
// How often the cache file is queued in the pending delete-at-restart list.
int pendingDeletes(const std::string& path) {
    const char* key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    DWORD size = 0;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, "PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
        return 0;
    }
    std::vector<char> data(size + 2, '\0');
    RegGetValueA(HKEY_LOCAL_MACHINE, key, "PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, data.data(),
                 &size);
    int count = 0;
    // Pairs of source and (empty) destination, so empty strings sit between entries.
    for (const char* p = data.data(); p < data.data() + size; p += std::strlen(p) + 1) {
        const std::string entry = p;
        if (entry.size() >= path.size() && _stricmp(entry.substr(entry.size() - path.size()).c_str(), path.c_str()) == 0)
            ++count;
    }
    return count;
}

TEST_F(ProcessTest, CacheFileIsQueuedForDeletionOnceWhenCreated) {
    ASSERT_EQ(pendingDeletes(cachePath()), 0);
    open("bench");
    EXPECT_EQ(pendingDeletes(cachePath()), 1);
    open("bench");
    PXISA_ChassisTrig_CloseChassis(0);
    EXPECT_EQ(pendingDeletes(cachePath()), 1);
}
#endif

}  // namespace
}  // namespace talvern::trm::test
