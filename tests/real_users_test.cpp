// Several real users on one machine: processes run under other user and group
// IDs (setpriv with numeric IDs, so no account is created): two members of the
// group talvern and one user outside it, against a sandbox laid out as a
// machine is (/dev/shm and /tmp writable by every user, /run by root only)
// and prepared by root as the package and `simctl install` prepare it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "named_lock.h"
#include "paths.h"
#include "smbus_device.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using talvern::platform::FixedPath;
using talvern::platform::fixedPath;

constexpr int kMemberA = 61101;
constexpr int kMemberB = 61102;
constexpr int kOutsider = 61103;

struct Result {
    int code = -1;
    std::string out;  // stdout and stderr
};

class RealUsers : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root can run processes as other users";
        for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"}) {
            if (::access(p, X_OK) == 0) {
                setpriv_ = p;
                break;
            }
        }
        if (setpriv_.empty()) GTEST_SKIP() << "setpriv is missing";
        const struct group* g = ::getgrnam("talvern");
        ASSERT_NE(g, nullptr) << "the group talvern is missing: scripts/setup creates it";
        group_ = static_cast<int>(g->gr_gid);
        ::umask(022);

        char dir[] = "/tmp/talvern-users-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        for (const auto& [sub, mode] : std::vector<std::pair<std::string, mode_t>>{
                 {"etc", 0755}, {"etc/pxisa", 0755}, {"dev", 0755}, {"dev/shm", 01777},
                 {"tmp", 01777}, {"run", 0755}}) {
            const std::string path = root_ + "/" + sub;
            ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
            ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
        if (const char* old = std::getenv("TALVERN_ROOT")) previousRoot_ = old;
        talvern::test::setEnv("TALVERN_ROOT", root_);

        // What an administrator does once: the system description, the
        // simulated module and (simctl as root) the state and lock directories.
        Result install = runAsRoot({talvern::test::programPath("simctl"), "install"});
        ASSERT_EQ(install.code, 0) << install.out;
        // The simulated module's register file and journal, shared by the group.
        ASSERT_TRUE(talvern::sim::resetDevice());
        for (const std::string& f : {talvern::sim::devicePath(), talvern::sim::journalPath()}) {
            const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
            ASSERT_GE(fd, 0) << f;
            ::close(fd);
            ASSERT_EQ(::chown(f.c_str(), 0, static_cast<gid_t>(group_)), 0);
            ASSERT_EQ(::chmod(f.c_str(), 0660), 0);
        }
        // The log, open to everybody, so that each user's lines reach it.
        const std::string logDir = fixedPath(FixedPath::TalvernLogDir);
        ASSERT_EQ(::mkdir(logDir.c_str(), 01777), 0);
        ASSERT_EQ(::chmod(logDir.c_str(), 01777), 0);
        const int log = ::open(fixedPath(FixedPath::TriggerManagerLog).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(log, 0);
        ::close(log);
        ASSERT_EQ(::chmod(fixedPath(FixedPath::TriggerManagerLog).c_str(), 0666), 0);
    }

    void TearDown() override {
        if (root_.empty()) return;
        if (previousRoot_.empty()) {
            talvern::test::unsetEnv("TALVERN_ROOT");
        } else {
            talvern::test::setEnv("TALVERN_ROOT", previousRoot_);
        }
        talvern::test::removeTree(root_);
    }

    static std::string quoted(const std::vector<std::string>& words) {
        std::string line;
        for (const std::string& w : words) line += " '" + w + "'";
        return line;
    }

    // The shell line that runs `command` as `uid` (a member of the group talvern when `member`).
    std::string asUser(int uid, bool member, const std::vector<std::string>& command, const std::string& env = "") const {
        const std::string id = std::to_string(uid);
        return setpriv_ + " --reuid=" + id + " --regid=" + id +
               (member ? " --groups=" + std::to_string(group_) : std::string(" --clear-groups")) +
               " env TALVERN_ROOT='" + root_ + "' " + env + quoted(command);
    }

    Result run(const std::string& shellLine) const {
        Result r;
        r.code = talvern::test::runProgram("/bin/sh", {"-c", shellLine + " 2>&1"}, &r.out);
        return r;
    }
    Result runAsRoot(const std::vector<std::string>& command) const {
        return run("env TALVERN_ROOT='" + root_ + "'" + quoted(command));
    }
    Result pxictl(int uid, bool member, const std::vector<std::string>& args) const {
        std::vector<std::string> command{talvern::test::programPath("pxictl")};
        command.insert(command.end(), args.begin(), args.end());
        return run(asUser(uid, member, command));
    }
    // Opens a session as `uid` and returns its ID.
    std::string open(int uid, const std::string& label) const {
        Result r = pxictl(uid, true, {"open", label});
        EXPECT_EQ(r.code, 0) << r.out;
        while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
        return r.out;
    }
    void expectOk(int uid, const std::vector<std::string>& args) const {
        const Result r = pxictl(uid, true, args);
        EXPECT_EQ(r.code, 0) << args[0] << ": " << r.out;
    }
    // The simulated bridge 1's enable register (0x35), as the hardware holds it.
    int bridge1Enable() const {
        talvern::sim::DeviceState d;
        EXPECT_TRUE(talvern::sim::loadDevice(&d));
        return d.registers[0x35];
    }
    std::string lockFile() const {
        return talvern::platform::NamedLock::location("Global\\TRM_Mutex").substr(std::string("lock file ").size());
    }

    std::string setpriv_;
    int group_ = -1;
    std::string root_;
    std::string previousRoot_;
};

TEST_F(RealUsers, MembersShareSessionsReservationsRoutesAndTheRegisters) {
    const std::string a = open(kMemberA, "client-a");
    expectOk(kMemberA, {"reserve", a, "2", "0"});
    expectOk(kMemberA, {"route", a, "1", "0", "2", "0"});
    // The second member changes what the first created: the state file, the
    // registers (both routes on one bridge), and the first member's client.
    const std::string b = open(kMemberB, "client-b");
    expectOk(kMemberB, {"reserve", b, "2", "1"});
    expectOk(kMemberB, {"route", b, "1", "1", "2", "1"});
    EXPECT_EQ(bridge1Enable(), 0x03);
    expectOk(kMemberB, {"reserve", a, "2", "2"});
    const Result again = pxictl(kMemberA, true, {"reserve", a, "2", "2"});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.out.find("TRM_ERROR_ALREADY_RESERVED"), std::string::npos) << again.out;
    expectOk(kMemberA, {"unroute", b, "2", "1"});
    EXPECT_EQ(bridge1Enable(), 0x01);
}

TEST_F(RealUsers, OutsiderIsToldToJoinTheGroupAndCannotTouchTheMembersFiles) {
    const std::string a = open(kMemberA, "client-a");
    expectOk(kMemberA, {"reserve", a, "2", "0"});

    const std::string advice = "not in the group talvern: add the user with `usermod -aG talvern USER`, then log in again";
    const Result show = pxictl(kOutsider, false, {"show"});
    EXPECT_EQ(show.code, 1);
    EXPECT_NE(show.out.find(advice), std::string::npos) << show.out;
    const Result reserve = pxictl(kOutsider, false, {"reserve", a, "2", "1"});
    EXPECT_EQ(reserve.code, 1);
    EXPECT_NE(reserve.out.find("TRM_ERROR_FAILED"), std::string::npos) << reserve.out;
    EXPECT_NE(reserve.out.find(advice), std::string::npos) << reserve.out;
    bool logged = false;
    for (const auto& line : talvern::test::logMessages(fixedPath(FixedPath::TriggerManagerLog))) {
        logged |= line.rfind("createGlobalMutex: lock file " + lockFile() + " refused: it cannot be used by uid " +
                                 std::to_string(kOutsider) + ", who is " + advice,
                             0) == 0;
    }
    EXPECT_TRUE(logged);

    // Nothing the members use can be written, replaced, removed or put there by the outsider.
    const std::string stateDir = fixedPath(FixedPath::StateDir);
    const std::string lockDir = fixedPath(FixedPath::LockDir);
    const std::vector<std::string> files = {fixedPath(FixedPath::TriggerCache), lockFile(), talvern::sim::devicePath(),
                                            talvern::sim::journalPath()};
    std::vector<std::string> before;
    for (const std::string& f : files) before.push_back(talvern::test::readFileOrEmpty(f));
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_NE(run(asUser(kOutsider, false, {"sh", "-c", "echo x >> \"$0\"", f})).code, 0);
        EXPECT_NE(run(asUser(kOutsider, false, {"rm", "-f", f})).code, 0);
        EXPECT_NE(run(asUser(kOutsider, false, {"mv", "-f", f, f + ".old"})).code, 0);
    }
    for (const std::string& d : {stateDir, lockDir}) {
        EXPECT_NE(run(asUser(kOutsider, false, {"touch", d + "/talvern-squat"})).code, 0) << d;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i == 3) continue;  // the journal grows with every transfer
        EXPECT_EQ(talvern::test::readFileOrEmpty(files[i]), before[i]) << files[i];
    }

    // The members go on as before.
    expectOk(kMemberA, {"route", a, "1", "0", "2", "0"});
    const std::string b = open(kMemberB, "client-b");
    expectOk(kMemberB, {"reserve", b, "2", "1"});
    expectOk(kMemberB, {"route", b, "1", "1", "2", "1"});
    EXPECT_EQ(bridge1Enable(), 0x03);
}

// A user outside the group who puts files at the state and lock paths before
// the first call after a restart locks nobody out, root included.
TEST_F(RealUsers, OutsiderCannotTakeTheStateOrLockPathsFirst) {
    for (const std::string& f : {fixedPath(FixedPath::TriggerCache), lockFile(), talvern::sim::devicePath()}) {
        run(asUser(kOutsider, false, {"touch", f}));
    }
    const std::string a = open(kMemberA, "client-a");
    expectOk(kMemberA, {"reserve", a, "2", "0"});
    expectOk(kMemberA, {"route", a, "1", "0", "2", "0"});
    EXPECT_EQ(bridge1Enable(), 0x01);
    const Result rootOpen = runAsRoot({talvern::test::programPath("pxictl"), "open", "root-client"});
    EXPECT_EQ(rootOpen.code, 0) << rootOpen.out;
}

// A member's route stopped half way holds the lock; the lock file cannot be
// removed from under it, so a second member's route waits for the first and
// both end routed and driven.
TEST_F(RealUsers, LockFileCannotBeRemovedWhileARouteIsHalfWay) {
    const std::string a = open(kMemberA, "client-a");
    expectOk(kMemberA, {"reserve", a, "2", "0"});
    const std::string b = open(kMemberB, "client-b");
    expectOk(kMemberB, {"reserve", b, "2", "1"});
    ASSERT_TRUE(talvern::sim::clearJournal());

    // The first route pauses up to 3 s after each register write; it is
    // stopped once its first write is in the journal, holding the lock.
    const std::string pidFile = root_ + "/first.pid";
    talvern::test::ChildProcess first = talvern::test::ChildProcess::start(
        "/bin/sh", {"-c", "echo $$ > '" + pidFile + "'; exec " +
                              asUser(kMemberA, true, {talvern::test::programPath("pxictl"), "route", a, "1", "0", "2", "0"},
                                     "TALVERN_SIM_WRITE_DELAY_US=3000000")});
    auto writes = [] {
        int n = 0;
        for (const auto& e : talvern::sim::readJournal()) n += e.isWrite();
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (writes() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(writes(), 1);
    const pid_t pid = static_cast<pid_t>(std::stol(talvern::test::readFileOrEmpty(pidFile)));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    {
        talvern::platform::LockCreateFailure failure;
        std::uint32_t error = 0;
        auto probe = talvern::platform::NamedLock::createOrOpen("Global\\TRM_Mutex", &failure, &error);
        ASSERT_NE(probe, nullptr);
        ASSERT_EQ(probe->tryWait(), talvern::platform::LockWait::Busy) << "the first route is no longer half way";
    }

    // The first member removes the lock file (as one "resetting" things would).
    run(asUser(kMemberA, true, {"rm", "-f", lockFile()}));
    talvern::test::ChildProcess second = talvern::test::ChildProcess::start(
        "/bin/sh", {"-c", asUser(kMemberB, true, {talvern::test::programPath("pxictl"), "route", b, "1", "1", "2", "1"})});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(second.isRunning()) << "a second route went in while the first held the lock";

    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(bridge1Enable(), 0x03);
}

}  // namespace
