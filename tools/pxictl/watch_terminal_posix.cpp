// The terminal side of `pxictl watch` on POSIX systems: termios, ANSI screen
// control and signals.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "watch_terminal.h"

namespace pxictl {
namespace {

volatile std::sig_atomic_t stopFlag = 0;
volatile std::sig_atomic_t resizedFlag = 0;
volatile std::sig_atomic_t suspendFlag = 0;

void onStop(int) { stopFlag = 1; }
void onResize(int) { resizedFlag = 1; }
void onSuspend(int) { suspendFlag = 1; }

void writeAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the terminal went away; nothing more to tell it
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

struct FullScreen::Saved {
    termios modes;
    termios raw;
    struct sigaction suspend;  // SIGTSTP's action before the full screen
};

bool outputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

FullScreen::FullScreen() {
    saved_ = new Saved;
    if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_->modes) == 0) {
        // Keys one by one, not echoed; Ctrl-C still raises SIGINT and output
        // keeps its line ends.
        saved_->raw = saved_->modes;
        saved_->raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        saved_->raw.c_cc[VMIN] = 0;
        saved_->raw.c_cc[VTIME] = 0;
        keysRaw_ = true;
    }
    // Ctrl-Z is taken over so that the shell gets its terminal back first.
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_handler = onSuspend;
    ::sigaction(SIGTSTP, &action, &saved_->suspend);
    enter();
}

FullScreen::~FullScreen() {
    leave();
    ::sigaction(SIGTSTP, &saved_->suspend, nullptr);
    delete saved_;
}

void FullScreen::enter() {
    if (keysRaw_) keysRaw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->raw) == 0;
    // Alternate screen, cursor hidden.
    writeAll("\x1b[?1049h\x1b[?25l");
}

void FullScreen::leave() {
    writeAll("\x1b[0m\x1b[?25h\x1b[?1049l");
    if (keysRaw_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->modes);
}

bool FullScreen::suspendIfAsked() {
    if (suspendFlag == 0) return false;
    suspendFlag = 0;
    leave();
    ::raise(SIGSTOP);  // continues here after `fg`
    enter();
    return true;
}

void FullScreen::draw(const std::string& text) {
    // Home, then each line cleared to its end and the rest of the screen
    // below: no flicker from clearing everything first.
    std::string out = "\x1b[H";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += text.substr(start, end - start) + "\x1b[K";
        if (end < text.size()) out += "\r\n";
        start = end + 1;
    }
    out += "\x1b[J";
    writeAll(out);
}

void catchStopRequests() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_handler = onStop;  // no SA_RESTART: a wait in poll() ends at once
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
    action.sa_handler = onResize;
    ::sigaction(SIGWINCH, &action, nullptr);
}

bool stopRequested() {
    return stopFlag != 0;
}

bool terminalResized() {
    const bool resized = resizedFlag != 0;
    resizedFlag = 0;
    return resized;
}

int waitForKey(int milliseconds, bool keys) {
    if (stopFlag) return -1;
    if (!keys) {
        pollfd none{};
        ::poll(&none, 0, milliseconds);  // a signal ends it early
        return -1;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, milliseconds) <= 0) return -1;
    unsigned char key = 0;
    return ::read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}

std::string machineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "unknown";
    return name;
}

}  // namespace pxictl
