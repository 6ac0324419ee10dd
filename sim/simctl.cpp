// simctl: controls the simulated system module for the demo and for people
// trying the libraries without hardware.
//
//   simctl [--root DIR] install [LIBRARY]     pxiesys.ini (and pxisys.ini) samples + registration
//   simctl [--root DIR] reset [BRIDGES]       fresh device, no faults, empty journal
//   simctl [--root DIR] set REG VALUE         a register's value
//   simctl [--root DIR] fault read|write REG on|off
//   simctl [--root DIR] show                  bridge registers and faults
//   simctl [--root DIR] journal               the transfers so far
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <talvern/version.h>

#include "dynamic_library.h"
#include "files.h"
#include "host_process.h"
#include "named_lock.h"
#include "paths.h"
#include "shared_file.h"
#include "smbus_device.h"

namespace {

using talvern::sim::DeviceState;

// The vendor and model that sim/pxiesys.ini names.
constexpr const char* kVendor = "Talvern";
constexpr const char* kModel = "Simulated SM";

int usage() {
    std::cerr
        << "usage: simctl [--root DIR] install [LIBRARY] | reset [BRIDGES] | set REG VALUE |\n"
           "              fault read|write REG on|off | show | journal\n"
           "REG and VALUE are decimal or 0x-prefixed hexadecimal. Try 'simctl --help'.\n";
    return 2;
}

// The source of the manual page too (help2man): keep the headings.
void printHelp() {
    std::cout
        << "Usage: simctl [--root DIR] VERB [ARGUMENTS]\n"
           "\n"
           "Controls the simulated system module: a chassis's SMBus device whose\n"
           "register file all processes share, for trying the libraries and pxictl\n"
           "without hardware.\n"
           "\n"
           "Verbs:\n"
           "  install [LIBRARY]           copy the sample pxiesys.ini into place and register\n"
           "                              the simulated module (or LIBRARY) as the system\n"
           "                              module of the vendor and model it names\n"
           "  reset [BRIDGES]             a fresh device with BRIDGES trigger bridges\n"
           "                              (default 2), no faults and an empty journal\n"
           "  set REG VALUE               write a register of the device\n"
           "  fault read|write REG on|off\n"
           "                              make reads or writes of a register fail\n"
           "  show                        the bridge registers and the faults\n"
           "  journal                     the SMBus transfers so far\n"
           "\n"
           "REG, VALUE and BRIDGES are decimal or 0x-prefixed hexadecimal (0 to 255).\n"
           "\n"
           "Options:\n"
           "  --root DIR    run against a sandbox: every fixed file (system description,\n"
           "                registry, device file) is taken under DIR (the same as\n"
           "                setting TALVERN_ROOT=DIR)\n"
           "  -h, --help    this text\n"
           "  --version     the version of simctl\n"
           "\n"
           "Exit status: 0 on success, 1 when the device file cannot be read or\n"
           "written, 2 for a usage error.\n";
}

bool parseNumber(const std::string& text, int* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v < 0 || v > 255) return false;
    *value = static_cast<int>(v);
    return true;
}

std::string hex(int v) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", v & 0xFF);
    return text;
}

std::filesystem::path exeDir() {
    return std::filesystem::path(talvern::platform::hostExecutablePath().value_or(""))
        .parent_path();
}

// The simulated module beside simctl (a build tree, a Windows installation) or
// in the installed library directory (a Linux installation).
std::string siblingLibrary() {
    const std::string file = talvern::platform::sharedLibraryFileName("TALVERNSimSystemModule");
#if defined(TALVERN_INSTALL_PLUGIN_DIR)
    const std::filesystem::path installed = exeDir().parent_path() / TALVERN_INSTALL_PLUGIN_DIR / file;
#else
    const std::filesystem::path installed = exeDir().parent_path() / "lib" / file;
#endif
    if (!std::filesystem::exists(exeDir() / file) && std::filesystem::exists(installed)) {
        return installed.string();
    }
    return (exeDir() / file).string();
}

// The sample files: bin/samples in a build tree, share/talvern/samples installed.
std::filesystem::path samplesDir() {
    const std::filesystem::path installed = exeDir().parent_path() / "share" / "talvern" / "samples";
    if (!std::filesystem::exists(exeDir() / "samples") && std::filesystem::exists(installed)) {
        return installed;
    }
    return exeDir() / "samples";
}

// Read and rewritten rather than copy_file(overwrite_existing), which the
// Windows runtime refuses when the file exists; installing again replaces it.
// Both through File, which opens only regular files and never blocks (a FIFO
// planted at either path is refused, not waited on).
bool copySample(const std::string& sample, const std::string& target) {
    std::string text;
    talvern::platform::File in = talvern::platform::File::open(sample, talvern::platform::File::Mode::Read);
    constexpr std::size_t kLongestDescription = 16u << 20;
    if (!in.isOpen() || !in.readAll(&text, kLongestDescription)) return false;
    talvern::platform::File out = talvern::platform::File::open(target, talvern::platform::File::Mode::WriteInPlace);
    return out.isOpen() && out.write(text.data(), text.size()) == text.size() && out.truncate(text.size());
}

// Copies the sample pxiesys.ini that the build put beside simctl (and the
// sample pxisys.ini when the machine has none) and registers the simulated
// module under the vendor and model it names.
int install(const std::vector<std::string>& args) {
    if (args.size() > 1) return usage();
    const std::string library = args.empty() ? siblingLibrary() : args[0];
    const std::string pxiesys =
        talvern::platform::fixedPath(talvern::platform::FixedPath::ExpressSystemDescription);
    const std::filesystem::path sample = samplesDir() / "pxiesys.ini";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(pxiesys).parent_path(), ec);
    if (!copySample(sample.string(), pxiesys)) {
        std::cerr << "simctl: cannot copy " << sample.string() << " to " << pxiesys << "\n";
        return 1;
    }
    // The trigger buses and bridges of the simulated chassis, unless the
    // machine already has a system description of its own.
    const std::string pxisys = talvern::platform::fixedPath(talvern::platform::FixedPath::SystemDescription);
    bool pxisysInstalled = false;
    if (!std::filesystem::exists(std::filesystem::symlink_status(pxisys, ec))) {
        if (!copySample((samplesDir() / "pxisys.ini").string(), pxisys)) {
            std::cerr << "simctl: cannot copy " << (samplesDir() / "pxisys.ini").string() << " to " << pxisys << "\n";
            return 1;
        }
        pxisysInstalled = true;
    }
    if (!talvern::sim::registerSystemModule(kVendor, kModel, library)) {
        std::cerr << "simctl: cannot register the system module\n";
        return 1;
    }
    std::cout << "pxiesys.ini: " << pxiesys << "\n";
    if (pxisysInstalled) {
        std::cout << "pxisys.ini: " << pxisys << " (the sample: there was none)\n";
    } else {
        std::cout << "pxisys.ini: " << pxisys << " kept (it exists)\n";
    }
    std::cout << "system module \"" << kVendor << "\" / \"" << kModel << "\" registered: " << library << "\n";
    return 0;
}

int show() {
    DeviceState d;
    if (!talvern::sim::loadDevice(&d)) return 1;
    std::cout << "Simulated SMBus device 0x58 (" << talvern::sim::devicePath() << ")\n"
              << "  bridge count (0x34): " << int(d.registers[TALVERN_BRIDGE_COUNT_REGISTER]) << "\n"
              << "  bridge  direction        enable\n";
    for (int k = 1; k <= 4; ++k) {
        const int dir = TALVERN_BRIDGE_DIRECTION_REGISTER(k), en = TALVERN_BRIDGE_ENABLE_REGISTER(k);
        std::cout << "  " << k << "       " << hex(dir) << ": " << hex(d.registers[dir]) << "     "
                  << hex(en) << ": " << hex(d.registers[en]) << "\n";
    }
    bool any = false;
    for (int r = 0; r < talvern::sim::kRegisterCount; ++r) {
        if (d.failRead[r] || d.failWrite[r]) {
            if (!any) std::cout << "  faults:\n";
            any = true;
            std::cout << "    " << hex(r) << (d.failRead[r] ? " reads fail" : "")
                      << (d.failWrite[r] ? " writes fail" : "") << "\n";
        }
    }
    if (!any) std::cout << "  no faults injected\n";
    return 0;
}

int journal() {
    talvern::platform::File file = talvern::platform::File::open(
        talvern::sim::journalPath(), talvern::platform::File::Mode::Read);
    std::string text;
    char chunk[4096];
    for (std::size_t n; file.isOpen() && (n = file.read(chunk, sizeof(chunk))) > 0;)
        text.append(chunk, n);
    std::cout << text;
    return 0;
}

// The device lives beside the trigger state. Run as root, simctl makes what the
// package makes on a real machine: the state and lock directories and the lock
// files of the trigger manager, the chassis drivers and the device (members of
// the group may use a lock file, only root may create one). Run by anyone
// else, it says what is missing or why this user may not use them.
bool prepareSharedFiles() {
    using talvern::platform::SharedDirectory;
    for (const auto which : {SharedDirectory::State, SharedDirectory::Lock}) {
        std::string why;
        if (!talvern::platform::checkSharedDirectory(which, &why)) {
            std::cerr << "simctl: refused: it " << why << "\n";
            return false;
        }
    }
#if !defined(_WIN32)
    if (::geteuid() == 0) {
        for (const char* name : {"Global\\TRM_Mutex", "Global\\ChassisEepromMutex"}) {
            talvern::platform::LockCreateFailure failure;
            std::uint32_t error = 0;
            talvern::platform::NamedLock::createOrOpen(name, &failure, &error);
        }
        DeviceState d;
        talvern::sim::loadDevice(&d);  // takes (and so makes) the device's lock
    }
#endif
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--root") {
#if defined(_WIN32)
        _putenv_s("TALVERN_ROOT", args[1].c_str());
#else
        setenv("TALVERN_ROOT", args[1].c_str(), 1);
#endif
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return usage();
    if (args[0] == "--help" || args[0] == "-h") {
        printHelp();
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "simctl " << TALVERN_VERSION_STRING << "\n";
        return 0;
    }
    if (!prepareSharedFiles()) return 1;
    const std::string verb = args[0];
    args.erase(args.begin());
    int a = 0, b = 0;
    if (verb == "install") return install(args);
    if (verb == "reset") {
        if (args.size() > 1 || (args.size() == 1 && !parseNumber(args[0], &a))) return usage();
        return talvern::sim::resetDevice(args.empty() ? talvern::sim::kDefaultBridgeCount : a) ? 0
                                                                                               : 1;
    }
    if (verb == "set") {
        if (args.size() != 2 || !parseNumber(args[0], &a) || !parseNumber(args[1], &b))
            return usage();
        return talvern::sim::setRegister(a, static_cast<std::uint8_t>(b)) ? 0 : 1;
    }
    if (verb == "fault") {
        if (args.size() != 3 || (args[0] != "read" && args[0] != "write") ||
            !parseNumber(args[1], &a) || (args[2] != "on" && args[2] != "off")) {
            return usage();
        }
        const bool on = args[2] == "on";
        return (args[0] == "read" ? talvern::sim::setReadFault(a, on)
                                  : talvern::sim::setWriteFault(a, on))
                   ? 0
                   : 1;
    }
    if (verb == "show" && args.empty()) return show();
    if (verb == "journal" && args.empty()) return journal();
    return usage();
}
