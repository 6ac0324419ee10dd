/*
 * Maps each FixedPath to its Windows and POSIX relative parts and joins the platform's part onto a
 * root. On Windows the root is TALVERN_ROOT when it is set and not empty, else "c:". On Linux the
 * root is TALVERN_ROOT read through secure_getenv, or nothing, so the POSIX parts stand as
 * absolute paths.
 */
#include "paths.h"

#include <cstdlib>

namespace talvern::platform {

std::string rootOverride() {
#if defined(_WIN32)
    const char* root = std::getenv("TALVERN_ROOT");
#else
    // Ignored in setuid and setgid programs: whoever starts one must not choose
    // which files it trusts.
    const char* root = ::secure_getenv("TALVERN_ROOT");
#endif
    // An unset variable and an empty one both give an empty string.
    return (root != nullptr) ? std::string(root) : std::string();
}

char pathSeparator() {
#if defined(_WIN32)
    return '\\';
#else
    return '/';
#endif
}

namespace {

struct PathPair {
    const char* windows;  // relative to the drive
    const char* posix;    // relative to the root
};

PathPair pathsOf(FixedPath which) {
    switch (which) {
        case FixedPath::SystemDescription:
            return {"\\Windows\\pxisys.ini", "/etc/pxisa/pxisys.ini"};
        case FixedPath::ExpressSystemDescription:
            return {"\\Windows\\pxiesys.ini", "/etc/pxisa/pxiesys.ini"};
        case FixedPath::TriggerCache:
            return {"\\Windows\\talvern_trm_cache.bin", "/run/talvern/talvern_trm_cache.bin"};
        case FixedPath::TalvernLogDir:
            return {"\\temp\\talvern", "/tmp/talvern"};
        case FixedPath::TriggerManagerLog:
            return {"\\temp\\talvern\\TRM_logFile.txt", "/tmp/talvern/TRM_logFile.txt"};
        case FixedPath::SwitchDriverLog:
            return {"\\temp\\talvern\\CD_logFile.txt", "/tmp/talvern/CD_logFile.txt"};
        case FixedPath::BridgeDriverLogDir:
            return {"\\temp", "/tmp"};
        case FixedPath::BridgeDriverLog:
            return {"\\temp\\CD_logFile.txt", "/tmp/CD_logFile.txt"};
        case FixedPath::SysfsRoot:
            // An empty Windows part leaves just the root, for example "c:".
            return {"", "/sys"};
        case FixedPath::StateDir:
            return {"\\Windows", "/run/talvern"};
        case FixedPath::LockDir:
            return {"", "/run/talvern-lock"};
        case FixedPath::RegistryRoot:
            return {"", "/etc/pxisa/registry/HKEY_LOCAL_MACHINE"};
    }
    // Reached only for a value outside the enumerators.
    return {"", ""};
}

}  // namespace

std::string fixedPath(FixedPath which) {
    std::string path;
    assignFixedPath(which, &path);
    return path;
}

void assignFixedPath(FixedPath which, std::string* path) {
    const PathPair p = pathsOf(which);
#if defined(_WIN32)
    const char* root = std::getenv("TALVERN_ROOT");
    // Example: with the variable unset, "c:" plus "\Windows\pxisys.ini" gives
    // "c:\Windows\pxisys.ini".
    path->assign(root != nullptr && *root != '\0' ? root : "c:");
    path->append(p.windows);
#else
    const char* root = ::secure_getenv("TALVERN_ROOT");
    // An empty override needs no special case: "" plus "/run/talvern-lock" gives the absolute
    // default, while a root of "/sb" gives "/sb/run/talvern-lock".
    path->assign(root != nullptr ? root : "");
    path->append(p.posix);
#endif
}

}  // namespace talvern::platform
