// Files that processes of several users share on one machine: the trigger
// state and the named-lock files.
//
// Linux: they live in two directories that only root creates, so no other
// user can put a file in their place:
//   - the state directory /run/talvern (root, group "talvern", mode 2770): root
//     and the members of the group create and replace the state file (and the
//     simulated module's files) there;
//   - the lock directory /run/talvern-lock (root, mode 0755): only root adds or
//     removes names there, so a lock file that one member holds cannot be
//     removed by another; the group reads and writes the files (0660).
// The package's tmpfiles.d entry and scripts/setup make both; a library that
// runs as root makes a missing one itself. Before a file in either is opened,
// the directory must be a directory (not a symbolic link) owned by root (under
// TALVERN_ROOT also one owned by this process's user: a private sandbox), not writable
// by every user, and writable by its group only when that group is "talvern"
// (the lock directory: by its owner only).
// A file found at one of the paths is used only when nobody outside the
// trusted set can have put it there or write it:
//   - a regular file (opened O_NOFOLLOW | O_NONBLOCK, then fstat), and
//   - not writable by every user (no S_IWOTH), and
//   - owned by root or by this process's effective user, or belonging to the
//     group "talvern".
// A file created here gets mode 0660 and the group "talvern" when that group
// exists, else mode 0600 (one user, or root alone, uses the libraries).
// Windows: the file is opened shared and must be a disk file; the directory's
// access control decides who may write it.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <sys/types.h>
#endif

namespace talvern::platform {

// The group whose members share the trigger manager on a Linux machine.
inline constexpr const char* kTrustedGroup = "talvern";

enum class SharedDirectory {
    State,  // the trigger state and the simulated module's files
    Lock,   // the named-lock files
};

// Checks `which` as above before a file in it is used, and makes it when it is
// missing and this process runs as root. False with `*refusal` saying why, in
// words that follow "refused: it " and name the directory and the command that
// puts it right (Windows: always true); for a user outside the group, the command that adds the user
// (see groupMembershipProblem()).
#if defined(_WIN32)
inline bool checkSharedDirectory(SharedDirectory, std::string*) { return true; }
inline std::string groupMembershipProblem() { return {}; }
#else
bool checkSharedDirectory(SharedDirectory which, std::string* refusal);

// Empty when this process may use the shared files (it runs as root, or its
// user is in the group "talvern"); else a text for a user outside the group
// that names the command adding the user, fit to follow "refused: it ".
std::string groupMembershipProblem();
#endif

#if !defined(_WIN32)
// The gid of the group "talvern", or (gid_t)-1 when the machine has none.
gid_t trustedGroupId();


// Opens `path` and checks it as above: read/write, created when missing, when
// `create` is true; read only, when it exists, otherwise. Returns the descriptor (close-on-exec, non-blocking), or -1 with
// `*refusal` saying why ("is not a regular file", ...) and errno set.
int openSharedFileFd(const std::string& path, bool create, std::string* refusal);
#endif

}  // namespace talvern::platform
