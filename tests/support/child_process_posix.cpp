/*
 * POSIX side of the test helpers: programs are started with fork and execv, optionally with stdout
 * sent to a given descriptor. ChildProcess owns one pid; moving transfers it, and kill or wait
 * reap the child and set the pid to -1 so later calls and the destructor do nothing. runProgram
 * runs a program to its end and gathers its stdout through a temporary file. FifoTrap makes a FIFO
 * plus a watchdog thread that, if not stopped within ten seconds, keeps opening the FIFO to free
 * whatever is blocked on it; the destructor stops and joins the thread, then removes the FIFO.
 */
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

// A child that exits with 2 gives 2; one ended by a signal, such as after kill, gives -1.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ChildProcess::~ChildProcess() { kill(); }

// The source is left at -1 so its destructor does not kill the child that now belongs here.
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
    // waitid, not waitpid: only waitid can leave an ended child unreaped (WNOWAIT) for wait().
    siginfo_t info{};
    // With WNOHANG, si_pid stays 0 while the child has not ended, so 0 means still running.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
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
    // If no temporary file could be made, the child writes to this process's stdout.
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

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace talvern::test {

struct FifoTrap::Watchdog {
    std::mutex mutex;
    std::condition_variable stop;
    bool stopping = false;
    std::atomic<bool> released{false};
    std::thread thread;
};

FifoTrap::FifoTrap(const std::string& path) : path_(path) {
    // If mkfifo fails, no thread is started and the destructor leaves the path alone.
    created_ = ::mkfifo(path.c_str(), 0666) == 0;
    if (!created_) return;
    watchdog_ = new Watchdog();
    watchdog_->thread = std::thread([w = watchdog_, path] {
        std::unique_lock<std::mutex> lock(w->mutex);
        // The predicate form returns true when stopped within the ten seconds, so the thread ends
        // without touching the FIFO.
        if (w->stop.wait_for(lock, std::chrono::seconds(10), [w] { return w->stopping; })) return;
        // Something is stuck on the FIFO: be its other end, briefly, until told to stop.
        while (!w->stopping) {
            // Opening read-write without blocking gives the FIFO both ends, which lets a pending
            // open on either side finish; the loop then drains whatever is waiting.
            const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) {
                w->released = true;
                char sink[4096];
                while (::read(fd, sink, sizeof(sink)) > 0) {
                }
            }
            // The lock is released during this wait, so the destructor can set stopping while the
            // descriptor stays open.
            w->stop.wait_for(lock, std::chrono::milliseconds(100), [w] { return w->stopping; });
            if (fd >= 0) ::close(fd);
        }
    });
}

FifoTrap::~FifoTrap() {
    if (watchdog_ != nullptr) {
        {
            std::lock_guard<std::mutex> lock(watchdog_->mutex);
            watchdog_->stopping = true;
        }
        watchdog_->stop.notify_all();
        watchdog_->thread.join();
        delete watchdog_;
    }
    if (created_) ::unlink(path_.c_str());
}

bool FifoTrap::hadToRelease() const { return watchdog_ != nullptr && watchdog_->released; }

}  // namespace talvern::test
