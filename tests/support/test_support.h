// Helpers shared by the test programs: sandbox roots, whole-file I/O, and child
// processes for the multi-process cases. Test-only; never linked into a library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvern::test {

// A fresh directory used as TALVERN_ROOT while the object lives. The previous
// value of TALVERN_ROOT comes back afterwards.
class SandboxRoot {
public:
    SandboxRoot();
    ~SandboxRoot();
    SandboxRoot(const SandboxRoot&) = delete;
    SandboxRoot& operator=(const SandboxRoot&) = delete;

    const std::string& path() const { return path_; }
    // path() + separator + relative ('/' in `relative` becomes the platform separator).
    std::string under(const std::string& relative) const;
    // Creates the platform's log directory of the trigger manager and switch driver.
    void createLogDirs() const;

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// Points every fixed path of this process (and of the programs it starts) at
// `root` by setting TALVERN_ROOT; an empty `root` unsets it. The one place the
// tests and their helper programs set it.
void setRootOverride(const std::string& root);

bool readFile(const std::string& path, std::string* bytes);
std::string readFileOrEmpty(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);
// The lines of a text file without their line ends.
std::vector<std::string> readLines(const std::string& path);
// The message parts of log lines ("<timestamp> - <message>").
std::vector<std::string> logMessages(const std::string& path);
bool removeTree(const std::string& path);

// Path of a program or library that the build placed beside this test program.
// `name` has no extension; ".exe" is added for programs on Windows.
std::string programPath(const std::string& name);
std::string sharedLibraryPath(const std::string& baseName);

// A child process started with arguments; killed and reaped when it goes away.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    static ChildProcess start(const std::string& program, const std::vector<std::string>& args);
    bool isRunning() const;
    // Waits for the end and returns the exit code (-1 when it was killed or never ran).
    int wait();
    // Ends the process at once (SIGKILL / TerminateProcess) and reaps it.
    void kill();

private:
#if defined(_WIN32)
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
};

// Runs a program to its end; returns its exit code and fills `output` with its stdout.
int runProgram(const std::string& program, const std::vector<std::string>& args, std::string* output = nullptr);

// Waits until `path` exists, up to `timeoutMs`; true when it appeared.
bool waitForFile(const std::string& path, int timeoutMs);

#if !defined(_WIN32)
// A FIFO at `path` while the object lives, as another user could leave at a
// fixed path. Code that opens it and blocks would hang the test for good, so a
// watchdog opens the other end after a few seconds and keeps doing so until
// the object goes away; hadToRelease() then tells the test that something blocked.
class FifoTrap {
public:
    explicit FifoTrap(const std::string& path);
    ~FifoTrap();
    FifoTrap(const FifoTrap&) = delete;
    FifoTrap& operator=(const FifoTrap&) = delete;

    bool created() const { return created_; }
    bool hadToRelease() const;

private:
    struct Watchdog;
    std::string path_;
    bool created_ = false;
    Watchdog* watchdog_ = nullptr;
};
#endif

}  // namespace talvern::test
