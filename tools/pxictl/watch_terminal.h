// What `pxictl watch` needs from the terminal and the process: whether output
// goes to a terminal, a full-screen session that puts the terminal back as it
// was, waiting for a key or a stop request, and the machine's name.
#pragma once

#include <string>

namespace pxictl {

// True when standard output is a terminal that the full-screen view can use.
// Windows: always false (the console is left alone; watch prints picture
// after picture as into a file).
bool outputIsTerminal();

// From construction to destruction the terminal shows the alternate screen
// with the cursor hidden, and keys arrive one by one without echo. The
// destructor restores all of it (also when an exception unwinds the stack).
class FullScreen {
public:
    FullScreen();
    ~FullScreen();
    FullScreen(const FullScreen&) = delete;
    FullScreen& operator=(const FullScreen&) = delete;
    // Clears the screen and draws `text` from the top left corner.
    void draw(const std::string& text);
    // True when keys can be read one by one (standard input is a terminal).
    bool keys() const { return keysRaw_; }
    // After Ctrl-Z: puts the terminal back, stops the process as the shell
    // expects, and takes the screen again when it continues. True when it
    // did so (the picture then needs a redraw).
    bool suspendIfAsked();

private:
    void enter();
    void leave();

    bool keysRaw_ = false;
    struct Saved;
    Saved* saved_ = nullptr;
};

// Ctrl-C, SIGTERM and SIGHUP (Windows: the console's Ctrl-C and close) end the
// watch: after this call they only raise stopRequested().
void catchStopRequests();
bool stopRequested();
// True once after the terminal changed its size (the picture needs a redraw).
bool terminalResized();

// Waits up to `milliseconds` for a key on a terminal's standard input (when
// `keys` is true) or for a stop request; returns the key, or -1 when none came.
int waitForKey(int milliseconds, bool keys);

// The machine's host name ("unknown" when it cannot be read).
std::string machineName();

}  // namespace pxictl
