// Fixed file locations of the system on this platform.
//
// Windows uses the drive-c paths the PXI platform defines; Linux uses their
// counterparts under /etc, /run and /tmp. When TALVERN_ROOT is set and not
// empty it is read on every call (Linux: with secure_getenv, so a setuid or
// setgid program ignores it): on Linux every path (also /sys and the lock
// files) is taken under it, on Windows it replaces the drive "c:".
#pragma once

#include <string>

namespace talvern::platform {

enum class FixedPath {
    SystemDescription,         // pxisys.ini
    ExpressSystemDescription,  // pxiesys.ini
    TriggerCache,              // talvern_trm_cache.bin
    TalvernLogDir,             // directory whose presence turns logging on
    TriggerManagerLog,         // TRM_logFile.txt
    SwitchDriverLog,           // CD_logFile.txt of the switch-based driver
    BridgeDriverLogDir,        // directory of the bridge-based drivers' log
    BridgeDriverLog,           // CD_logFile.txt of the bridge-based drivers
    SysfsRoot,                 // Linux only: the sysfs mount ("/sys")
    StateDir,                  // directory of the trigger state (Linux: root:talvern 2770)
    LockDir,                   // Linux only: where named-lock files live (only root adds or removes names)
    RegistryRoot,              // Linux only: file form of HKEY_LOCAL_MACHINE
};

// The path of `which`, with the root override applied.
std::string fixedPath(FixedPath which);
// The same into `*path`, reusing its storage (no allocation once it is large enough).
void assignFixedPath(FixedPath which, std::string* path);

// The override root, empty when TALVERN_ROOT is unset or empty (or, on Linux,
// when this process runs setuid or setgid).
std::string rootOverride();

// The platform's directory separator.
char pathSeparator();

}  // namespace talvern::platform
