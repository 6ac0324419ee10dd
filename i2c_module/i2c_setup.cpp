// talvern-i2c: sets up the i2c system module for a real chassis on Linux.
//
//   talvern-i2c [--root DIR] adapters
//       the kernel's i2c adapters: i2c-N and the name AddressInfo may give
//   talvern-i2c [--root DIR] install ADDRESSINFO [VENDOR MODEL] [--library PATH]
//       registers the module for VENDOR and MODEL and writes the system module
//       entry of chassis slot 1 into pxiesys.ini
//   talvern-i2c [--root DIR] read ADDRESSINFO REG [DEVICE]
//   talvern-i2c [--root DIR] write ADDRESSINFO REG VALUE [DEVICE]
//       one register through the module (DEVICE 0x58 unless told)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <talvern/system_module.h>
#include <talvern/version.h>

#include "express_entry.h"
#include "files.h"
#include "host_process.h"
#include "i2c_adapter.h"
#include "i2c_status.h"
#include "i2c_transfer.h"
#include "paths.h"
#include "registry.h"

namespace {

// Defaults for install when VENDOR and MODEL are not given.
constexpr const char* kDefaultVendor = "Talvern";
constexpr const char* kDefaultModel = "I2C system module";
// Device address that read and write use when no DEVICE argument is given.
constexpr int kBridgeDevice = 0x58;
// File name that siblingLibrary looks for, beside the program or in the installed module
// directory.
constexpr const char* kLibraryFile = "libTALVERNI2cSystemModule.so";

constexpr const char* kUsage =
    "usage: talvern-i2c [--root DIR] adapters\n"
    "       talvern-i2c [--root DIR] install ADDRESSINFO [VENDOR MODEL] [--library PATH]\n"
    "       talvern-i2c [--root DIR] read ADDRESSINFO REG [DEVICE]\n"
    "       talvern-i2c [--root DIR] write ADDRESSINFO REG VALUE [DEVICE]\n"
    "ADDRESSINFO is i2c-N or an adapter's name; REG, VALUE and DEVICE are decimal\n"
    "or 0x-prefixed hexadecimal.\n";

// Every malformed command line ends here, with the usage on stderr and exit status 2.
int usage() {
    std::cerr << kUsage;
    return 2;
}

// Unlike usage, help goes to stdout with status 0.
int help() {
    std::cout << "Sets up and checks the system module that reaches a real chassis's SMBus\n"
                 "through the kernel's i2c-dev (libTALVERNI2cSystemModule.so).\n\n"
              << kUsage
              << "\nVerbs:\n"
                 "  adapters     list the i2c adapters the kernel offers (number and name)\n"
                 "  install      register the module for VENDOR and MODEL (default: Talvern,\n"
                 "               I2C system module) and write the system module entry of\n"
                 "               pxiesys.ini with ADDRESSINFO; the rest of the file is kept\n"
                 "  read         read register REG of the device (default 0x58) through the module\n"
                 "  write        write VALUE to register REG of the device through the module\n\n"
                 "Options:\n"
                 "  --root DIR   take every fixed file (/etc/pxisa, /sys, /dev) under DIR\n"
                 "               (the same as setting TALVERN_ROOT=DIR)\n"
                 "  --library PATH  register this module file instead of the installed one\n"
                 "  -h, --help   this text\n"
                 "  --version    the version\n";
    return 0;
}

// Accepts an integer from 0 to largest; strtol with base 0 reads "0x35" as hexadecimal and "53" as
// decimal.
bool parseNumber(const std::string& text, int largest, int* value) {
    // On an empty string strtol consumes nothing and leaves end at the terminator, so without this
    // check "" would pass as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    // Any character left after the number rejects the text, so "0x35h" fails. A value that strtol
    // clamps on overflow exceeds largest and fails as well.
    if (*end != '\0' || v < 0 || v > largest) return false;
    *value = static_cast<int>(v);
    return true;
}

// The module beside this program (a build tree) or in the installed module
// directory (../lib, or ../lib/<multiarch>/talvern on a system install).
std::string siblingLibrary() {
    // When the executable's path is unknown the directory is empty, and the paths below become
    // relative to the working directory.
    const std::filesystem::path dir =
        std::filesystem::path(talvern::platform::hostExecutablePath().value_or("")).parent_path();
#if defined(TALVERN_INSTALL_PLUGIN_DIR)
    const std::filesystem::path installed = dir.parent_path() / TALVERN_INSTALL_PLUGIN_DIR / kLibraryFile;
#else
    const std::filesystem::path installed = dir.parent_path() / "lib" / kLibraryFile;
#endif
    // The copy beside the program wins. The installed one is chosen only when that copy is absent
    // and the installed one exists; otherwise the sibling path is returned even if no file is
    // there.
    if (!std::filesystem::exists(dir / kLibraryFile) && std::filesystem::exists(installed)) {
        // weakly_canonical resolves the ".." step of dir's parent, so the registry gets a plain
        // absolute-looking path rather than one through the bin directory.
        return std::filesystem::weakly_canonical(installed).string();
    }
    return (dir / kLibraryFile).string();
}

// Returns 1 when sysfs lists no adapter and 0 otherwise. Each adapter is printed as number, name
// and device node, separated by tabs.
int adapters() {
    const std::vector<talvern::i2c::AdapterInfo> list = talvern::i2c::listAdapters();
    if (list.empty()) {
        std::cerr << "talvern-i2c: the kernel lists no i2c adapter in "
                  << talvern::platform::fixedPath(talvern::platform::FixedPath::SysfsRoot)
                  << "/class/i2c-adapter (is the adapter's driver loaded?)\n";
        return 1;
    }
    for (const auto& a : list) {
        const std::string node = talvern::i2c::deviceNodePath(a.number);
        // A missing node means i2c-dev has not created it, which the line points out; the adapter
        // is listed either way.
        const bool present = talvern::platform::isFile(node);
        std::cout << "i2c-" << a.number << "\t" << a.name << "\t"
                  << (present ? node : node + " missing (modprobe i2c-dev)") << "\n";
    }
    return 0;
}

// Takes the arguments after the verb: ADDRESSINFO, optionally VENDOR and MODEL, and --library PATH
// anywhere among them.
int install(std::vector<std::string> args) {
    std::string library;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--library") {
            if (i + 1 >= args.size()) return usage();
            library = args[i + 1];
            // Removing the option and its value leaves only the positional arguments to count;
            // only the first --library is taken.
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            break;
        }
    }
    // One or three positional arguments: VENDOR and MODEL come together or not at all.
    if (args.size() != 1 && args.size() != 3) return usage();
    const std::string addressInfo = args[0];
    const std::string vendor = args.size() == 3 ? args[1] : kDefaultVendor;
    const std::string model = args.size() == 3 ? args[2] : kDefaultModel;
    if (library.empty()) library = siblingLibrary();
    // All three values are checked before anything is written. The first refusal, in the order
    // vendor, model, AddressInfo, ends install with status 2.
    for (const auto& [what, value, why] :
         {std::tuple<const char*, std::string, std::string>{"vendor", vendor, talvern::i2c::refusalOfName(vendor)},
          {"model", model, talvern::i2c::refusalOfName(model)},
          {"AddressInfo", addressInfo, talvern::i2c::refusalOfAddressInfo(addressInfo)}}) {
        if (!why.empty()) {
            std::cerr << "talvern-i2c: " << what << " \"" << value << "\" refused: " << why << "\n";
            return 2;
        }
    }
    const talvern::i2c::AdapterLookup adapter = talvern::i2c::findAdapter(addressInfo);
    if (!adapter.number) {
        // Not fatal: the adapter's driver may be loaded later.
        std::cerr << "talvern-i2c: warning: " << adapter.why << "\n";
    }

    const std::string pxiesys =
        talvern::platform::fixedPath(talvern::platform::FixedPath::ExpressSystemDescription);
    std::string text;
    // A missing pxiesys.ini leaves text empty, and withSystemModuleEntry then builds a file
    // holding only the slot 1 section.
    if (talvern::platform::isFile(pxiesys)) {
        talvern::platform::File in = talvern::platform::File::open(pxiesys, talvern::platform::File::Mode::Read);
        // The read is capped at 16 << 20 bytes (16 MiB). A failed read stops install before
        // anything is written.
        constexpr std::size_t kLongestDescription = 16u << 20;
        if (!in.isOpen() || !in.readAll(&text, kLongestDescription)) {
            std::cerr << "talvern-i2c: cannot read " << pxiesys << "\n";
            return 1;
        }
    }
    const std::string updated = talvern::i2c::withSystemModuleEntry(text, vendor, model, addressInfo);
    // The parent directory is created first, so install also works on a fresh root.
    talvern::platform::makeDirectories(std::filesystem::path(pxiesys).parent_path().string());
    {
        // WriteInPlace writes from the start of the file, and the truncate cuts off any of the old
        // file beyond the new text, as when an entry got shorter. The block ends out's lifetime
        // before the registry is written.
        talvern::platform::File out =
            talvern::platform::File::open(pxiesys, talvern::platform::File::Mode::WriteInPlace);
        if (!out.isOpen() || out.write(updated.data(), updated.size()) != updated.size() ||
            !out.truncate(updated.size())) {
            std::cerr << "talvern-i2c: cannot write " << pxiesys << "\n";
            return 1;
        }
    }
    // The key is the modules key followed by vendor, a backslash and model; refusalOfName refuses
    // backslashes, so vendor and model each stay one key level. When this fails, pxiesys.ini has
    // already been rewritten.
    if (talvern::platform::writeRegistryString(std::string(TALVERN_SYSTEM_MODULES_KEY) + vendor + "\\" + model,
                                               "Library", library) != talvern::platform::RegistryStatus::Ok) {
        std::cerr << "talvern-i2c: cannot register the system module\n";
        return 1;
    }
    std::cout << "pxiesys.ini: " << pxiesys << " (chassis slot 1: AddressInfo \"" << addressInfo << "\")\n"
              << "system module \"" << vendor << "\" / \"" << model << "\" registered: " << library << "\n";
    // The adapter line is printed only when the lookup found exactly one adapter.
    if (adapter.number) {
        std::cout << "adapter: i2c-" << *adapter.number << ", " << talvern::i2c::deviceNodePath(*adapter.number)
                  << "\n";
    }
    std::cout << "The trigger state is built afresh from these at the next restart, or now\n"
                 "when its file is removed.\n";
    return 0;
}

// args holds ADDRESSINFO and REG, then VALUE for a write, then an optional DEVICE; fixed counts
// the required ones. For example, "read i2c-1 0x35" has two and talks to device 0x58.
int transfer(const std::vector<std::string>& args, bool write) {
    int reg = 0, value = 0, device = kBridgeDevice;
    const std::size_t fixed = write ? 3 : 2;
    if (args.size() != fixed && args.size() != fixed + 1) return usage();
    // REG and VALUE must fit in a byte. DEVICE is bounded only by 0x7F here, so 0x78 to 0x7F pass
    // and the module refuses them with status 1000.
    if (!parseNumber(args[1], 255, &reg) || (write && !parseNumber(args[2], 255, &value)) ||
        (args.size() == fixed + 1 && !parseNumber(args[fixed], 0x7F, &device))) {
        return usage();
    }
    // A VALUE of 200 becomes -56 in the signed byte; the transfer converts it back to an unsigned
    // byte, so 200 is what goes on the bus.
    std::int8_t byte = static_cast<std::int8_t>(value);
    // A read must come in with a count of at least 1, and the module sets it to 1 on success.
    std::int32_t count = 1;
    // Operations 3 and 4 are the write and read codes. The call goes straight to smbusOperation in
    // this program rather than through the loaded library.
    const std::int32_t status =
        write ? talvern::i2c::smbusOperation(args[0].c_str(), 3, device, reg, 0, 1, &byte, nullptr, nullptr)
              : talvern::i2c::smbusOperation(args[0].c_str(), 4, device, reg, 0, 0, nullptr, &count, &byte);
    if (status != 0) {
        std::cerr << "talvern-i2c: status " << status << ": " << talvern::i2c::statusText(status);
        // Kind 2 is AdapterNotFound; the status carries no reason, so the lookup is repeated to
        // print why.
        if (status / 1000 == 2) std::cerr << " (" << talvern::i2c::findAdapter(args[0]).why << ")";
        std::cerr << "\n";
        return 1;
    }
    if (!write) {
        char text[8];
        // Casting through uint8_t first makes a byte such as -1 print as 0xFF rather than
        // sign-extended. The longest output, 0xFF with its terminator, fits the eight bytes.
        std::snprintf(text, sizeof(text), "0x%02X", static_cast<unsigned>(static_cast<std::uint8_t>(byte)));
        std::cout << text << "\n";
    }
    return 0;
}

}  // namespace

// --root is honoured only as the first argument. It sets TALVERN_ROOT, replacing any value already
// set, before any path is taken.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--root") {
        setenv("TALVERN_ROOT", args[1].c_str(), 1);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return usage();
    if (args[0] == "--help" || args[0] == "-h") return help();
    if (args[0] == "--version") {
        std::cout << "talvern-i2c " << TALVERN_VERSION_STRING << "\n";
        return 0;
    }
    const std::string verb = args[0];
    args.erase(args.begin());
    // Exceptions from the verbs, such as those the filesystem calls throw, become a message and
    // exit status 1.
    try {
        // adapters takes no further arguments; with any it falls through to usage, as an unknown
        // verb does.
        if (verb == "adapters" && args.empty()) return adapters();
        if (verb == "install") return install(args);
        if (verb == "read") return transfer(args, false);
        if (verb == "write") return transfer(args, true);
    } catch (const std::exception& e) {
        std::cerr << "talvern-i2c: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
