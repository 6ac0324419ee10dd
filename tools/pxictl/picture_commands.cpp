// pxictl watch (the trigger state, live) and show --svg (a picture of it).
#include <chrono>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>

#include "chassis_picture.h"
#include "cli.h"
#include "watch_terminal.h"

namespace pxictl {
namespace {

// This interval is used when --interval is not given.
constexpr int kDefaultIntervalMs = 200;
constexpr auto kMarkFor = std::chrono::seconds(3);  // how long a change stays marked

std::string localTime() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "?";
    // If localtime fails, the text stays "?".
    if (const std::tm* t = std::localtime(&now)) std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", t);
    return text;
}

// The machine name and time are filled in after the state is read, so they are not part of it.
ChassisPicture takePicture() {
    ChassisPicture p;
    readChassisPicture(&p);
    p.machine = machineName();
    p.time = localTime();
    return p;
}

// Without a terminal: a picture now and one after each change, each after a
// line with the time, so that the output can be logged.
int watchLog(int intervalMs) {
    ChassisPicture previous;
    bool first = true;
    while (!stopRequested()) {
        ChassisPicture now = takePicture();
        // Pictures are compared with sameState rather than by time, so a new timestamp alone
        // prints nothing.
        if (first || !sameState(previous, now)) {
            // The first picture has no changed note, because there is nothing to compare it with.
            const std::string changed = first ? std::string() : changesBetween(previous, now).describe();
            std::cout << "--- " << now.time << " on " << now.machine
                      << (changed.empty() ? "" : " (changed: " + changed + ")") << " ---\n"
                      << pictureText(now, {}, false) << std::flush;
            // Once stdout fails, for example because the pipe was closed, the watch stops with
            // status 1.
            if (!std::cout) return 1;
            previous = std::move(now);
            first = false;
        }
        // The wait between reads lasts intervalMs. Whether to stop is checked again afterwards in
        // the loop condition.
        waitForKey(intervalMs, false);
    }
    return 0;
}

int watchFullScreen(int intervalMs) {
    FullScreen screen;
    ChassisPicture previous;
    bool first = true;
    PictureChanges marks;
    std::string lastChange;
    auto marksUntil = std::chrono::steady_clock::now();
    bool redraw = false;
    while (!stopRequested()) {
        ChassisPicture now = takePicture();
        // A resize is folded into redraw so it is not lost on a pass where the state did not
        // change.
        redraw = terminalResized() || redraw;
        if (first || !sameState(previous, now)) {
            if (first) {
                lastChange = "none since " + now.time;
            } else {
                // The marks keep what changed for kMarkFor. When they expire, one more draw shows
                // the picture without them.
                marks = changesBetween(previous, now);
                marksUntil = std::chrono::steady_clock::now() + kMarkFor;
                lastChange = now.time + " (" + marks.describe() + ")";
            }
            previous = std::move(now);
            first = false;
            redraw = true;
        } else if (!marks.empty() && std::chrono::steady_clock::now() >= marksUntil) {
            marks = PictureChanges{};
            redraw = true;
        }
        if (redraw) {
            // previous is drawn, which after a change is the state just read.
            screen.draw("pxictl watch on " + previous.machine + "    last change: " + lastChange +
                        "    q quits\n\n" + pictureText(previous, marks, true));
            redraw = false;
        }
        const int key = waitForKey(intervalMs, screen.keys());
        if (key == 'q' || key == 'Q') break;
        // A true result from suspendIfAsked makes the next pass redraw the screen.
        redraw = screen.suspendIfAsked();
    }
    return 0;
}

int runWatch(std::vector<std::string> args) {
    std::string intervalText;
    bool present = false;
    if (!takeOption(args, "--interval", &intervalText, &present))
        return usageError("watch", "--interval needs a number of milliseconds");
    std::int32_t interval = kDefaultIntervalMs;
    // The limits 10 and 60000 are inclusive, so "5" or "abc" is refused.
    if (present && (!parseInt(intervalText, &interval) || interval < 10 || interval > 60000))
        return usageError("watch", "--interval takes milliseconds from 10 to 60000, not '" + intervalText + "'");
    if (!args.empty()) return usageError("watch", "watch takes no arguments besides --interval MS");
    catchStopRequests();
    try {
        // A terminal gets the full-screen view. Anything else gets the logged form.
        return outputIsTerminal() ? watchFullScreen(interval) : watchLog(interval);
    } catch (const std::exception& e) {
        // The full screen is gone by now: the message lands on the normal one.
        std::cerr << "pxictl: watch failed: " << e.what() << "\n";
        return 1;
    }
}

const CommandRegistration watchCommand({
    "watch",
    "watch [--interval MS]",
    "Show the trigger state live; redraw when it changes.",
    "In a terminal: the picture of 'pxictl show' on the whole screen, read every\n"
    "MS milliseconds (200 unless told) and drawn again only when the state has\n"
    "changed; what changed is marked for a few seconds, and the top line gives\n"
    "the time of the last change. q or Ctrl-C ends it and leaves the terminal as\n"
    "it was; Ctrl-Z hands the terminal back until fg.\n"
    "Into a pipe or a file: the picture now and again after each change, each\n"
    "after a line with the time; nothing while nothing changes. On Windows it\n"
    "always prints that way (no full-screen view).\n"
    "It holds the trigger manager's lock only for each read, opens no session\n"
    "and changes nothing.\n",
    runWatch,
});

}  // namespace

// A file name of "-" writes the picture to stdout instead of a file.
int showSvg(const std::string& file) {
    const ChassisPicture p = takePicture();
    const std::string svg = pictureSvg(p);
    if (file == "-") {
        std::cout << svg << std::flush;
        if (!std::cout) return 1;
    } else {
        // An existing file is overwritten from the start.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << svg;
        out.close();
        // The check comes after close, so a write that fails when the file is closed also counts.
        if (!out) {
            std::cerr << "pxictl: cannot write " << file << "\n";
            return 1;
        }
    }
    // A picture is written even when the state is Refused, but the exit status is then 1.
    return p.state == ChassisPicture::State::Refused ? 1 : 0;
}

}  // namespace pxictl
