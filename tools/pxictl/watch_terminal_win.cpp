// The terminal side of `pxictl watch` on Windows: the console is left as it
// is (no full-screen view); Ctrl-C and closing the console end the watch.
#include <windows.h>

#include <atomic>
#include <string>

#include "watch_terminal.h"

namespace pxictl {
namespace {

std::atomic<bool> stopFlag{false};

BOOL WINAPI onConsoleEvent(DWORD) {
    stopFlag = true;
    return TRUE;
}

}  // namespace

struct FullScreen::Saved {};

bool outputIsTerminal() {
    return false;
}

FullScreen::FullScreen() = default;
FullScreen::~FullScreen() = default;
void FullScreen::draw(const std::string&) {}
void FullScreen::enter() {}
void FullScreen::leave() {}
bool FullScreen::suspendIfAsked() {
    return false;
}

void catchStopRequests() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() {
    return stopFlag;
}

bool terminalResized() {
    return false;
}

int waitForKey(int milliseconds, bool) {
    for (int waited = 0; waited < milliseconds && !stopFlag; waited += 50) Sleep(50);
    return -1;
}

std::string machineName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof(name);
    if (!GetComputerNameA(name, &size) || size == 0) return "unknown";
    return std::string(name, size);
}

}  // namespace pxictl
