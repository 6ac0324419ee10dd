// Files that processes of several users share on one machine: the trigger
// state and the named-lock files.
//
// Linux: they sit in /dev/shm, where every user may create files, so a file
// found at the path is used only when nobody outside the trusted set can have
// put it there or write it:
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

namespace talvern::platform {

// The group whose members share the trigger manager on a Linux machine.
inline constexpr const char* kTrustedGroup = "talvern";

#if !defined(_WIN32)
// Opens `path` and checks it as above: read/write, created when missing, when
// `create` is true; read only, when it exists, otherwise. Returns the descriptor (close-on-exec, non-blocking), or -1 with
// `*refusal` saying why ("is not a regular file", ...) and errno set.
int openSharedFileFd(const std::string& path, bool create, std::string* refusal);
#endif

}  // namespace talvern::platform
