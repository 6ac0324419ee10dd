// The state record's file image: rebuilds, corrupted and hostile images, writes.
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>

#include "files.h"
#include "trm_test_fixture.h"

#if !defined(_WIN32)
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "named_lock.h"
#include "paths.h"
#endif

namespace talvern::trm::test {
namespace {

using talvern::test::readFileOrEmpty;
using talvern::test::writeFile;

class CacheTest : public TrmTest {
protected:
    std::string validImage() {
        TriggerManagerState s{};
        s.magic = kStateMagic;
        std::strcpy(s.clients[3].label, "bench");
        s.sessions[7].inUse = 1;
        s.sessions[7].client = 3;
        return std::string(reinterpret_cast<const char*>(&s), sizeof(s));
    }
};

TEST_F(CacheTest, MissingFileIsRebuiltCreatedOnceAndThenRead) {
    readCache();
    auto log = newLogMessages();
    EXPECT_EQ(log.front(), "readCache(): cache file does not exist");
    EXPECT_TRUE(contains(log, "parseSystemFile(): parsing system file"));
    EXPECT_TRUE(contains(log, "readCache(): System Module init failed"));
    EXPECT_TRUE(contains(log, "cacheTrigegrState()"));
    EXPECT_TRUE(contains(log, "writeCache(): cache file just created: setting delete on reboot"));
    EXPECT_EQ(readFileOrEmpty(cachePath()).size(), kStateSize);

    readCache();
    writeCache();
    log = newLogMessages();
    EXPECT_EQ(log, (std::vector<std::string>{"readCache(): cache file exists: reading data",
                                             "readCache(): cache successfully read",
                                             "writeCache(): writing data to cache file"}));
}

// The state file stays open between calls: each call must still read what is at
// the path now, whether the file was removed, renamed over, or rewritten.
TEST_F(CacheTest, EveryReadSeesTheFileNowAtThePath) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path, const std::string& image)> change;
        const char* firstLine;
        bool readsImage;
    };
    // Windows keeps the file open too, with delete sharing: a file deleted
    // while open stays until the last handle goes (Wine keeps it under its name
    // meanwhile), and one open cannot be renamed over. So there the removed file
    // may still be read, and the rename is not tried.
    std::vector<Case> cases = {
        {"removed", [](const std::string& path, const std::string&) { ASSERT_TRUE(platform::deleteFile(path)); },
         "readCache(): cache file does not exist", false},
#if !defined(_WIN32)
        {"renamed over",
         [](const std::string& path, const std::string& image) {
             ASSERT_TRUE(writeFile(path + ".new", image));
             std::filesystem::rename(path + ".new", path);
         },
         "readCache(): cache file exists: reading data", true},
#endif
        {"rewritten", [](const std::string& path, const std::string& image) { ASSERT_TRUE(writeFile(path, image)); },
         "readCache(): cache file exists: reading data", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readCache();
        writeCache();
        ASSERT_STREQ(state().clients[3].label, "");
        c.change(cachePath(), validImage());
        newLogMessages();
        readCache();
        const auto log = newLogMessages();
        ASSERT_FALSE(log.empty());
#if defined(_WIN32)
        if (std::string(c.name) == "removed" && log.front() == "readCache(): cache file exists: reading data") {
            EXPECT_TRUE(contains(log, "readCache(): cache successfully read"));
        } else
#endif
        EXPECT_EQ(log.front(), c.firstLine);
        EXPECT_EQ(std::string(state().clients[3].label), c.readsImage ? "bench" : "");
        ASSERT_TRUE(platform::deleteFile(cachePath()));
        readCache();  // a rebuilt record again for the next case
    }
}

#if !defined(_WIN32)
// Between two calls of one process, which keeps its image of the file: the
// next call must not go on with that image when the file went away or another
// took its place, although nobody raised the change count.
TEST_F(CacheTest, AFileRemovedOrReplacedBetweenCallsIsReadOrRebuilt) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path, const std::string& image)> change;
        std::int32_t closeSession7;  // what closing session 7 gives afterwards
        std::int32_t closeMine;      // and closing the session opened before
    };
    const Case cases[] = {
        {"removed", [](const std::string& path, const std::string&) { ASSERT_TRUE(platform::deleteFile(path)); },
         TRM_ERROR_SESSION_CLOSED, TRM_ERROR_SESSION_CLOSED},
        {"renamed over",
         [](const std::string& path, const std::string& image) {
             ASSERT_TRUE(writeFile(path + ".new", image));
             std::filesystem::rename(path + ".new", path);
         },
         TRM_SUCCESS, TRM_ERROR_SESSION_CLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(talvern::test::removeTree(cachePath()));
        const std::int32_t mine = open("mine");
        ASSERT_NE(mine, 7);
        // A call that changes nothing: the next one may reuse the image.
        EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(7), TRM_ERROR_SESSION_CLOSED);
        c.change(cachePath(), validImage());
        EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(7), c.closeSession7);
        EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(mine)), c.closeMine);
    }
}
#endif

TEST_F(CacheTest, RebuildWithoutSystemModuleLogsTheFailedTransfers) {
    readCache();
    const auto log = newLogMessages();
    // Ten register reads (the count twice, then eight shadows), each refused:
    // no system module is described.
    int refused = 0;
    for (const auto& line : log)
        refused += line == "SMBusRead(): no transfer: the system module's vendor, model or address information is missing";
    EXPECT_EQ(refused, 10);
    EXPECT_FALSE(contains(log, "cacheTrigegrState(): trigger bridges present: 0"));
}

TEST_F(CacheTest, ShortWrongMagicAndOverlongImages) {
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        bool accepted;
    };
    const Case cases[] = {
        {"one byte short", [](std::string s) { return s.substr(0, kStateSize - 1); }, false},
        {"wrong magic", [](std::string s) { s[0] = 0x77; return s; }, false},
        {"empty", [](std::string) { return std::string(); }, false},
        {"longer than the record", [](std::string s) { return s + std::string(100, 'x'); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(cachePath(), c.damage(validImage())));
        newLogMessages();
        readCache();
        const auto log = newLogMessages();
        EXPECT_EQ(contains(log, "readCache(): cache successfully read"), c.accepted);
        EXPECT_EQ(contains(log, "readCache(): WARNING: cache file is corrupted, re-initializing"), !c.accepted);
        // A rebuild empties the client table; an accepted image keeps it.
        EXPECT_EQ(std::string(state().clients[3].label), c.accepted ? "bench" : "");
        if (c.accepted) {
            writeCache();
            EXPECT_EQ(readFileOrEmpty(cachePath()).size(), kStateSize) << "a longer file is cut to the record";
        }
    }
}

TEST_F(CacheTest, ImagesThatWouldIndexOutOfBoundsOrNameNoClientAreRebuilt) {
    struct Case {
        const char* name;
        std::function<void(TriggerManagerState&)> damage;
    };
    const Case cases[] = {
        {"open session with client 256", [](TriggerManagerState& s) { s.sessions[7].client = 256; }},
        {"open session with client -1", [](TriggerManagerState& s) { s.sessions[7].client = -1; }},
        {"reserved line owned by client 1000",
         [](TriggerManagerState& s) { s.buses[1].lines[2] = {1, 0, {}, 1000, 0, 0, {}}; }},
        {"routed line from bus 8",
         [](TriggerManagerState& s) { s.buses[1].lines[2] = {1, 1, {}, 3, 8, 0, {}}; }},
        {"routed line from line -1",
         [](TriggerManagerState& s) { s.buses[1].lines[2] = {1, 1, {}, 3, 1, -1, {}}; }},
        {"open session with an empty client slot", [](TriggerManagerState& s) { s.sessions[7].client = 4; }},
        {"reserved line owned by an empty client slot",
         [](TriggerManagerState& s) { s.buses[1].lines[2] = {1, 0, {}, 0, 0, 0, {}}; }},
        {"reserved flag 2", [](TriggerManagerState& s) { s.buses[0].lines[0].reserved = 2; }},
        {"bus valid flag 0xFF", [](TriggerManagerState& s) { s.buses[5].valid = 0xFF; }},
        {"unterminated label", [](TriggerManagerState& s) { std::memset(s.clients[9].label, 'a', kLabelSize); }},
        {"unterminated vendor",
         [](TriggerManagerState& s) { std::memset(s.systemModuleVendor, 'v', sizeof(s.systemModuleVendor)); }},
        {"unterminated library path",
         [](TriggerManagerState& s) { std::memset(s.systemModuleLibrary, 'p', sizeof(s.systemModuleLibrary)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = validImage();
        c.damage(*reinterpret_cast<TriggerManagerState*>(image.data()));
        ASSERT_TRUE(writeFile(cachePath(), image));
        newLogMessages();
        readCache();
        EXPECT_TRUE(contains(newLogMessages(), "readCache(): WARNING: cache file is corrupted, re-initializing"));
        EXPECT_TRUE(isStateWellFormed(state()));
        EXPECT_EQ(state().sessions[7].inUse, 0);
    }
    // A closed session's client field is never used as an index, so it may hold anything.
    std::string image = validImage();
    reinterpret_cast<TriggerManagerState*>(image.data())->sessions[8].client = 99999;
    ASSERT_TRUE(writeFile(cachePath(), image));
    newLogMessages();
    readCache();
    EXPECT_TRUE(contains(newLogMessages(), "readCache(): cache successfully read"));
}

TEST_F(CacheTest, BytesThatLookLikeLineEndsRoundTrip) {
    readCache();
    // Client indexes 10 and 26 put 0x0A and 0x1A into the image, a 0x0D label byte the third.
    for (int i = 0; i <= 26; ++i) std::strcpy(state().clients[i].label, ("client" + std::to_string(i)).c_str());
    state().clients[13].label[0] = '\r';
    state().sessions[0] = {1, {}, 10};
    state().sessions[1] = {1, {}, 26};
    std::string expected(reinterpret_cast<const char*>(&state()), kStateSize);
    writeCache();
    std::memset(&state(), 0, kStateSize);
    readCache();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&state()), kStateSize), expected);
    EXPECT_EQ(readFileOrEmpty(cachePath()), expected);
}

#if !defined(_WIN32)
// The state and lock directories: a library running as root makes a missing one
// as the package does; one that is not as it must be fails every call with one
// line that names the directory and the command that makes it right.
TEST_F(CacheTest, StateAndLockDirectoriesAreMadeByRootOrRefusedWithTheCommandThatMakesThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root makes the directories and can give one away";
    const std::string stateDir = platform::fixedPath(platform::FixedPath::StateDir);
    const std::string lockDir = platform::fixedPath(platform::FixedPath::LockDir);
    const struct group* talvern = ::getgrnam("talvern");
    const gid_t group = talvern != nullptr ? talvern->gr_gid : 0;
    // Drops what this process keeps open (the state file, the lock), as a new process would start.
    auto restart = [] {
        closeStateFile();
        delete common::globalMutex;
        common::globalMutex = nullptr;
    };

    ASSERT_TRUE(talvern::test::removeTree(stateDir));
    ASSERT_TRUE(talvern::test::removeTree(lockDir));
    restart();
    open("made");
    struct stat st {};
    ASSERT_EQ(::lstat(stateDir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    if (talvern != nullptr) {
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(st.st_mode & 07777, 02770u);
    }
    ASSERT_EQ(::lstat(lockDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat(platform::NamedLock::location("Global\\TRM_Mutex").substr(10).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, talvern != nullptr ? 0660u : 0600u);

    const std::string stateFix = "install -d -m 2770 -o root -g talvern " + stateDir + "`";
    const std::string lockFix = "install -d -m 0755 -o root -g root " + lockDir + "`";
    struct Case {
        const char* name;
        const std::string* dir;
        std::function<bool(const std::string&)> spoil;
        std::string why;
        const std::string* fix;
    };
    const Case cases[] = {
        {"state directory every user may write", &stateDir, [](const std::string& d) { return ::chmod(d.c_str(), 0777) == 0; },
         "is writable by every user (mode 0777)", &stateFix},
        {"state directory of another user", &stateDir, [](const std::string& d) { return ::chown(d.c_str(), 65534, 65534) == 0; },
         "belongs to uid 65534, not to root", &stateFix},
        {"state directory writable by another group", &stateDir,
         [](const std::string& d) { return ::chown(d.c_str(), 0, 65534) == 0 && ::chmod(d.c_str(), 02770) == 0; },
         "is writable by gid 65534, not the group talvern", &stateFix},
        {"state directory replaced by a symbolic link", &stateDir, [this](const std::string& d) {
             return talvern::test::removeTree(d) && std::filesystem::create_directories(root_->under("elsewhere")) &&
                    ::symlink(root_->under("elsewhere").c_str(), d.c_str()) == 0; },
         "is a symbolic link", &stateFix},
        {"lock directory writable by its group", &lockDir, [](const std::string& d) { return ::chmod(d.c_str(), 0775) == 0; },
         "is writable by its group (mode 0775)", &lockFix},
        {"lock directory of another user", &lockDir, [](const std::string& d) { return ::chown(d.c_str(), 65534, 0) == 0; },
         "belongs to uid 65534, not to root", &lockFix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.spoil(*c.dir));
        restart();
        newLogMessages();
        std::int32_t id = -1;
        EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(1, "bench", &id), TRM_ERROR_FAILED);
        int naming = 0;
        for (const auto& line : newLogMessages()) {
            if (line.find(*c.dir + ", which " + c.why) != std::string::npos &&
                line.find(*c.fix) != std::string::npos) {
                ++naming;
            }
        }
        EXPECT_EQ(naming, 1);
        // Made again by the next call (as root), from nothing.
        ASSERT_TRUE(talvern::test::removeTree(*c.dir));
        restart();
        open("again");
    }
}
#endif

TEST_F(CacheTest, SquattedCachePathRefusesEveryCallAndSaysWhy) {
    // What another user can leave at the path before (or instead of) the real
    // file: nothing is read from it or written to it, and each call fails with
    // a line naming the path and why.
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> squat;
        const char* why;
    };
    std::vector<Case> cases = {
        {"directory", [](const std::string& p) { return platform::makeDirectories(p); }, "cannot be opened"},
#if !defined(_WIN32)
        {"symbolic link to /dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; },
         "is a symbolic link"},
        {"dangling symbolic link", [this](const std::string& p) {
             return ::symlink(root_->under("nowhere").c_str(), p.c_str()) == 0; }, "is a symbolic link"},
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }, "is not a regular file"},
        {"file every user may write", [](const std::string& p) {
             return talvern::test::writeFile(p, std::string(kStateSize, '\0')) && ::chmod(p.c_str(), 0666) == 0; },
         "is writable by every user"},
        {"another user's file", [](const std::string& p) {
             return talvern::test::writeFile(p, "") && ::chown(p.c_str(), 65534, 65534) == 0 && ::chmod(p.c_str(), 0600) == 0; },
         "belongs to uid 65534"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if !defined(_WIN32)
        if (std::string(c.name) == "another user's file" && ::geteuid() != 0) {
            continue;  // only root can give a file away; the owner check is then untested here
        }
#endif
        ASSERT_TRUE(talvern::test::removeTree(cachePath()));
        ASSERT_TRUE(c.squat(cachePath()));
        newLogMessages();
        std::int32_t id = -1;
        EXPECT_EQ(PXISA_ChassisTrig_OpenChassis(1, "bench", &id), TRM_ERROR_FAILED);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(PXISA_ChassisTrig_CloseChassis(0), TRM_ERROR_FAILED);
        bool named = false;
        for (const auto& line : newLogMessages()) {
            named |= line.find("cache file " + cachePath() + " refused: it " + c.why) != std::string::npos;
        }
        EXPECT_TRUE(named);
    }
#if !defined(_WIN32)
    // pxictl says the same instead of decoding what it cannot trust.
    ASSERT_TRUE(talvern::test::removeTree(cachePath()));
    ASSERT_TRUE(writeFile(cachePath(), std::string(kStateSize, '\0')));
    ASSERT_EQ(::chmod(cachePath().c_str(), 0666), 0);
    std::string out;
    EXPECT_EQ(talvern::test::runProgram(talvern::test::programPath("pxictl"), {"show"}, &out), 1);
    EXPECT_NE(out.find("refused: it is writable by every user"), std::string::npos) << out;
#endif
    ASSERT_TRUE(talvern::test::removeTree(cachePath()));
    EXPECT_EQ(open("bench"), 0);
}

}  // namespace
}  // namespace talvern::trm::test
