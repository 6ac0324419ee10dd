// The directories of the shared files on Linux: who may create them, what they
// must look like before a file in them is used, and what a user is told when
// they cannot be used.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "paths.h"
#include "shared_file.h"

namespace talvern::platform {

// Checks the state and lock directories that shared files live in, creates them when run as root,
// and otherwise explains in a refusal message what is wrong and which command makes the directory
// right. checkSharedDirectory resolves the path and lets makeDirectory create it when root finds
// it missing. It then tests the entry's type, owner, world-write and group-write bits, and finally
// whether a non-root caller belongs to the trusted group and may use the directory. trustedGroupId
// yields -1 when the group does not exist, and inGroup, makeDirectory and the checks all treat -1
// as "no group". groupMembershipProblem, makeCommand and octal build the message text.
gid_t trustedGroupId() {
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    // getgrnam_r reports ERANGE when the buffer is too small; doubling from 4096 stops once the
    // size reaches 1 MiB, and a last ERANGE leaves found null, so -1 is returned.
    while (::getgrnam_r(kTrustedGroup, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return found != nullptr ? found->gr_gid : static_cast<gid_t>(-1);
}

namespace {

bool inGroup(gid_t group) {
    if (group == static_cast<gid_t>(-1)) return false;
    // The effective gid is tested on its own because getgroups need not list it.
    if (::getegid() == group) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // got can be smaller than n if the list changed between the two calls, so only got entries are
    // scanned.
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    }
    return false;
}

std::string octal(mode_t mode) {
    char text[8];
    // Masking with 07777 keeps the setgid bit, so the state layout prints as "2770" and the lock
    // layout as "0755".
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

struct Layout {
    const char* kind;  // for messages
    mode_t mode;       // what the directory is made with
    bool groupOwned;   // root:talvern (when the group exists), else root:root
};

Layout layoutOf(SharedDirectory which) {
    // The state directory is group-writable with setgid, so files made in it take its group; the
    // lock directory is writable by root alone.
    if (which == SharedDirectory::State) return {"state directory", 02770, true};
    return {"lock directory", 0755, false};
}

// The command that makes `dir` as it must be.
std::string makeCommand(SharedDirectory which, const std::string& dir) {
    const Layout l = layoutOf(which);
    std::string command = "`install -d -m " + octal(l.mode) + " -o root -g " +
                          (l.groupOwned ? std::string(kTrustedGroup) : std::string("root")) + " " + dir + "`";
    // The tmpfiles alternative is suggested only when no root override is in effect.
    if (rootOverride().empty()) command += " (or `systemd-tmpfiles --create`)";
    return command;
}

// Makes `dir` as root: its parent too when that is missing and lies in a
// directory that not every user may write (a sandbox root).
bool makeDirectory(SharedDirectory which, const std::string& dir) {
    const std::size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = dir.substr(0, slash);
        struct stat st {};
        // Only one missing level is made, and only under a directory that other users cannot
        // write; for a missing /r/var/lock, /r/var must exist, be a directory and lack S_IWOTH.
        if (::lstat(parent.c_str(), &st) != 0) {
            const std::size_t up = parent.find_last_of('/');
            const std::string grand = up == std::string::npos || up == 0 ? std::string("/") : parent.substr(0, up);
            struct stat g {};
            if (::lstat(grand.c_str(), &g) != 0 || !S_ISDIR(g.st_mode) || (g.st_mode & S_IWOTH) != 0) return false;
            if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    // The directory starts as 0700 so nobody else can enter it before its owner and mode are set;
    // an existing one counts as success and is examined by the caller.
    if (::mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST;
    // Changing owner and mode through a descriptor opened with O_NOFOLLOW acts on this directory
    // even if the path is later swapped for a link.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const Layout l = layoutOf(which);
    const gid_t group = trustedGroupId();
    bool ok = true;
    if (l.groupOwned && group != static_cast<gid_t>(-1)) {
        ok = ::fchown(fd, 0, group) == 0 && ::fchmod(fd, l.mode) == 0;
    } else if (!l.groupOwned) {
        ok = ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, l.mode) == 0;
    }  // no group: it stays 0700, root's alone
    ::close(fd);
    return ok;
}

}  // namespace

std::string groupMembershipProblem() {
    const uid_t me = ::geteuid();
    // An empty result means no problem: root, or a member of the trusted group.
    if (me == 0 || inGroup(trustedGroupId())) return {};
    std::string name;
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(me, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        name = found->pw_name;
    }
    const std::string who = name.empty() ? "uid " + std::to_string(me) : "user " + name + " (uid " + std::to_string(me) + ")";
    if (trustedGroupId() == static_cast<gid_t>(-1)) {
        return "cannot be used by " + who + ": only root may use the trigger manager on this machine until the group " +
               kTrustedGroup + " exists (`groupadd --system " + kTrustedGroup + "`) and the user is in it (`usermod -aG " +
               kTrustedGroup + " " + (name.empty() ? "USER" : name) + "`, then log in again)";
    }
    return "cannot be used by " + who + ", who is not in the group " + kTrustedGroup + ": add the user with `usermod -aG " +
           kTrustedGroup + " " + (name.empty() ? "USER" : name) + "`, then log in again";
}

bool checkSharedDirectory(SharedDirectory which, std::string* refusal) {
    const std::string dir = fixedPath(which == SharedDirectory::State ? FixedPath::StateDir : FixedPath::LockDir);
    const Layout layout = layoutOf(which);
    const uid_t me = ::geteuid();
    struct stat st {};
    // Creation is attempted only by root on ENOENT; its result is ignored because the next lstat
    // examines whatever now exists.
    if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT && me == 0) makeDirectory(which, dir);
    if (::lstat(dir.c_str(), &st) != 0) {
        const int e = errno;
        // EACCES means a path component cannot be searched, which for a caller outside the group
        // is reported as missing membership.
        if (e == EACCES) {
            const std::string outsider = groupMembershipProblem();
            if (!outsider.empty()) {
                *refusal = outsider;
                return false;
            }
        }
        *refusal = std::string("lies in the ") + layout.kind + " " + dir +
                   (e == ENOENT ? ", which does not exist" : ", which cannot be examined (error " + std::to_string(e) + ")") +
                   ": make it with " + makeCommand(which, dir);
        return false;
    }
    const gid_t group = trustedGroupId();
    std::string wrong;
    if (!S_ISDIR(st.st_mode)) {
        wrong = S_ISLNK(st.st_mode) ? "is a symbolic link" : "is not a directory";
    } else if (st.st_uid != 0 && (st.st_uid != me || rootOverride().empty())) {
        wrong = "belongs to uid " + std::to_string(st.st_uid) + ", not to root";
    } else if ((st.st_mode & S_IWOTH) != 0) {
        wrong = "is writable by every user (mode " + octal(st.st_mode) + ")";
    } else if ((st.st_mode & S_IWGRP) != 0 && (which == SharedDirectory::Lock || st.st_gid != group)) {
        wrong = which == SharedDirectory::Lock
                    ? "is writable by its group (mode " + octal(st.st_mode) + "): members could remove a lock file in use"
                    : "is writable by gid " + std::to_string(st.st_gid) + ", not the group " + kTrustedGroup + " (mode " +
                          octal(st.st_mode) + ")";
    }
    if (wrong.empty() && me != 0 && st.st_uid != me) {
        const std::string outsider = groupMembershipProblem();
        if (!outsider.empty()) {
            *refusal = outsider;
            return false;
        }
        // AT_EACCESS tests with the effective ids; the state directory needs write and search to
        // make files, the lock directory search only.
        const int need = which == SharedDirectory::State ? (W_OK | X_OK) : X_OK;
        if (::faccessat(AT_FDCWD, dir.c_str(), need, AT_EACCESS) != 0) {
            wrong = "is closed to the group " + std::string(kTrustedGroup) + " (mode " + octal(st.st_mode) + ", gid " +
                    std::to_string(st.st_gid) + ")";
        }
    }
    if (wrong.empty()) return true;
    *refusal = std::string("lies in the ") + layout.kind + " " + dir + ", which " + wrong + ": make it with " +
               makeCommand(which, dir);
    return false;
}

}  // namespace talvern::platform
