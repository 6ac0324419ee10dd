/*
 * Cross-platform test helpers. SandboxRoot creates a uniquely named temporary directory and points
 * TALVERN_ROOT at it, creating the subdirectories the platform code expects. On destruction it
 * restores the previous value and deletes the tree. Whole-file reads and writes, line and log
 * splitting, paths of sibling executables and file polling are built on std::filesystem and
 * streams.
 */
#include "test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "dynamic_library.h"
#include "host_process.h"
#include "paths.h"
#include "shared_file.h"

namespace fs = std::filesystem;

namespace talvern::test {

namespace {

// The name is talvern-test- followed by one random 64-bit value in hex.
std::string uniqueName() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    std::ostringstream out;
    out << "talvern-test-" << std::hex << gen();
    return out.str();
}

}  // namespace

SandboxRoot::SandboxRoot() {
    const fs::path dir = fs::temp_directory_path() / uniqueName();
    fs::create_directories(dir);
    path_ = dir.string();
    // The previous value is saved before the override, so the destructor can restore it.
    if (const char* old = std::getenv("TALVERN_ROOT")) {
        hadPrevious_ = true;
        previous_ = old;
    }
    // This must come before the path calls below, because fixedPath resolves against TALVERN_ROOT.
    setRootOverride(path_);
#if defined(_WIN32)
    fs::create_directories(fs::path(path_) / "Windows");
#else
    fs::create_directories(fs::path(path_) / "etc/pxisa");
    // The state and lock directories as the package makes them (root), or
    // private to this user (a sandbox of someone else).
    for (const auto which : {platform::SharedDirectory::State, platform::SharedDirectory::Lock}) {
        std::string why;
        // A shared directory that already passes the check is left as it is. Otherwise it is
        // created owner-only.
        if (platform::checkSharedDirectory(which, &why)) continue;
        const fs::path dir = platform::fixedPath(which == platform::SharedDirectory::State ? platform::FixedPath::StateDir
                                                                                           : platform::FixedPath::LockDir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
    }
#endif
}

SandboxRoot::~SandboxRoot() {
    // A previous value that was empty is not restored; the variable is unset instead.
    setRootOverride(hadPrevious_ ? previous_ : std::string());
    removeTree(path_);
}

std::string SandboxRoot::under(const std::string& relative) const {
    std::string rel = relative;
    for (char& c : rel) {
        // On Windows, "logs/a.txt" becomes path_ + "\logs\a.txt".
        if (c == '/') c = platform::pathSeparator();
    }
    return path_ + platform::pathSeparator() + rel;
}

void SandboxRoot::createLogDirs() const {
    fs::create_directories(platform::fixedPath(platform::FixedPath::TalvernLogDir));
}

void setEnv(const std::string& name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetEnv(const std::string& name) {
#if defined(_WIN32)
    // On Windows, setting an empty value removes the variable.
    _putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

void setRootOverride(const std::string& root) {
    if (root.empty()) {
        unsetEnv("TALVERN_ROOT");
    } else {
        setEnv("TALVERN_ROOT", root);
    }
}

bool readFile(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened returns false and leaves bytes untouched.
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    *bytes = out.str();
    return true;
}

std::string readFileOrEmpty(const std::string& path) {
    std::string bytes;
    // The failure result is ignored, so a missing file reads as empty.
    readFile(path, &bytes);
    return bytes;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    // Parent directories are created first, so writing into a fresh sandbox path works.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFileOrEmpty(path));
    std::string line;
    while (std::getline(in, line)) {
        // Trailing CRs are stripped, so files with CRLF line ends split the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> logMessages(const std::string& path) {
    std::vector<std::string> messages;
    for (const std::string& line : readLines(path)) {
        // "dd-mm-YYYY HH-MM-SS - " is 22 characters.
        messages.push_back(line.size() >= 22 ? line.substr(22) : line);
    }
    return messages;
}

bool removeTree(const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw, and a path that does not exist yields no error, so
    // it returns true.
    fs::remove_all(path, ec);
    return !ec;
}

std::string programPath(const std::string& name) {
    // If the executable path is unknown, the parent is empty and only the bare name is returned.
    const fs::path self = platform::hostExecutablePath().value_or("");
#if defined(_WIN32)
    return (self.parent_path() / (name + ".exe")).string();
#else
    return (self.parent_path() / name).string();
#endif
}

std::string sharedLibraryPath(const std::string& baseName) {
    const fs::path self = platform::hostExecutablePath().value_or("");
    return (self.parent_path() / platform::sharedLibraryFileName(baseName)).string();
}

bool waitForFile(const std::string& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The file is polled every 10 ms. The final check runs after the deadline, so a timeout of 0
    // still checks once.
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(path);
}

}  // namespace talvern::test
