// pxictl: a command-line client of the chassis libraries. It loads them at run
// time, exactly as an instrument driver or resource manager would.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "files.h"
#include "paths.h"

namespace {

void printUsage(std::ostream& out) {
    out << "Usage: pxictl [--root DIR] VERB [ARGUMENTS]\n"
           "\n"
           "Shares the chassis's PXI trigger lines between programs and finds chassis\n"
           "on the PCI bus, through the same libraries that instrument drivers load.\n"
           "\n"
           "Verbs:\n";
    // The list of verbs comes from commands(), so every registered verb appears in the usage text
    // in that order.
    for (const auto& c : pxictl::commands()) {
        std::string left = "  " + c.synopsis;
        // Each synopsis is padded to column 44 so the summaries line up. A longer synopsis puts
        // its summary on the next line, indented to the same column.
        if (left.size() < 44) left.resize(44, ' ');
        else left += "\n" + std::string(44, ' ');
        out << left << c.summary << "\n";
    }
    out << "\n"
           "Options:\n"
           "  --root DIR    run against a sandbox: every fixed file of the libraries\n"
           "                (system description, cache, logs, locks) is taken under DIR\n"
           "                (the same as setting TALVERN_ROOT=DIR)\n"
           "  -h, --help    this text; 'pxictl VERB --help' explains one verb\n"
           "  --version     the versions of pxictl and of the libraries it loads\n"
           "\n"
           "Exit status: 0 on success, 1 when the library refuses the request (the\n"
           "status code's name is printed), 2 for a usage error.\n";
}

// This sets TALVERN_ROOT for this process and overwrites any earlier value. main calls it before
// any verb runs, so --root has the same effect as setting the variable beforehand.
void setRoot(const std::string& dir) {
#if defined(_WIN32)
    _putenv_s("TALVERN_ROOT", dir.c_str());
#else
    ::setenv("TALVERN_ROOT", dir.c_str(), 1);
#endif
    // The directories of the state and the locks are made by the libraries
    // (Linux: when they run as root), with the owner and mode they require.
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Global options come before the verb.
    while (!args.empty() && args.front().rfind("--root", 0) == 0) {
        std::string root;
        if (args.front() == "--root") {
            if (args.size() < 2) return pxictl::usageError("", "--root needs a directory");
            root = args[1];
            // Several --root options are applied in turn, so the last one wins.
            args.erase(args.begin(), args.begin() + 2);
        } else if (args.front().rfind("--root=", 0) == 0) {
            // The value starts at index 7, the length of "--root=".
            root = args.front().substr(7);
            args.erase(args.begin());
        } else {
            break;
        }
        setRoot(root);
    }
    if (args.empty()) {
        printUsage(std::cerr);
        return 2;
    }
    // --version and --help are recognised only in first place, after any --root options.
    if (args.front() == "--version") return pxictl::printVersions();
    if (args.front() == "--help" || args.front() == "-h" || args.front() == "help") {
        printUsage(std::cout);
        return 0;
    }
    const std::string verb = args.front();
    args.erase(args.begin());
    for (const auto& c : pxictl::commands()) {
        if (c.name != verb) continue;
        // When wantsHelp accepts the arguments, the verb's synopsis, summary and help text are
        // printed instead of running the verb.
        if (pxictl::wantsHelp(args)) {
            std::cout << "Usage: pxictl [--root DIR] " << c.synopsis << "\n\n" << c.summary << "\n";
            if (!c.help.empty()) std::cout << "\n" << c.help;
            return 0;
        }
        return c.run(args);
    }
    // No registered verb matched the name, and usageError supplies the exit status.
    return pxictl::usageError("", "unknown verb '" + verb + "'");
}
