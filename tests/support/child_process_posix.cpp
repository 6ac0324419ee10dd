#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "test_support.h"

namespace talvern::test {

namespace {

int spawn(const std::string& program, const std::vector<std::string>& args, int stdoutFd) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ChildProcess::~ChildProcess() { kill(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

ChildProcess ChildProcess::start(const std::string& program, const std::vector<std::string>& args) {
    ChildProcess child;
    child.pid_ = spawn(program, args, -1);
    return child;
}

bool ChildProcess::isRunning() const {
    if (pid_ <= 0) return false;
    // waitid, not waitpid: only waitid takes WNOWAIT (waitpid fails with EINVAL),
    // and the child must stay unreaped for wait() to read its exit code.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    pid_ = -1;
    return exitCodeOf(status);
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int runProgram(const std::string& program, const std::vector<std::string>& args, std::string* output) {
    std::FILE* tmp = std::tmpfile();
    const pid_t pid = spawn(program, args, tmp != nullptr ? ::fileno(tmp) : -1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output != nullptr && tmp != nullptr) {
        output->clear();
        std::rewind(tmp);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), tmp)) > 0) output->append(buf, n);
    }
    if (tmp != nullptr) std::fclose(tmp);
    return exitCodeOf(status);
}

}  // namespace talvern::test
