// A picture of the chassis's trigger state for people: a small view model that
// `pxictl watch` and `pxictl show --svg` draw, what changed between two
// pictures, and the two drawings (terminal text and SVG). Nothing here reads
// the state; readChassisPicture() (chassis_picture_source.cpp) fills a picture.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pxictl {

inline constexpr int kPictureLines = 8;  // trigger lines per bus

struct PictureLine {
    std::string owner;        // label of the client holding the line; empty: free
    int ownerClient = -1;     // that client's index (its colour); -1 when free
    bool routed = false;      // the line receives a route
    int sourceBus = -1;       // where the route comes from
    int sourceLine = -1;
    int bridge = 0;           // bridge that carries the route; 0: none between the buses
    bool intermediate = false;  // passes a connection on to another line of the same client
    bool operator==(const PictureLine&) const = default;
};

struct PictureBus {
    int number = 0;
    std::array<PictureLine, kPictureLines> lines;
    bool operator==(const PictureBus&) const = default;
};

struct PictureBridge {
    int number = 0;           // 1..; joins buses `number` and `number + 1`
    std::uint8_t direction = 0;  // register shadows: bit n for line n
    std::uint8_t enable = 0;
    bool operator==(const PictureBridge&) const = default;
};

struct PictureClient {
    int index = 0;
    std::string label;
    bool operator==(const PictureClient&) const = default;
};

struct PictureSession {
    int id = 0;
    int client = 0;
    std::string label;
    bool operator==(const PictureSession&) const = default;
};

struct ChassisPicture {
    enum class State { Valid, Missing, Corrupted, Refused };
    State state = State::Missing;
    std::string stateFile;   // where the state was read from
    std::string refusal;     // why it was refused ("is a symbolic link")
    std::vector<PictureClient> clients;    // registered clients, by index
    std::vector<PictureSession> sessions;  // open sessions, by ID
    std::vector<PictureBus> buses;         // the buses the system description lists
    std::vector<PictureBridge> bridges;    // every shadowed bridge register pair
    int reportedBridges = 0;               // bridge count the chassis reports
    // Not part of the state: when and where the picture was taken.
    std::string machine;
    std::string time;  // "2026-12-13 04:12:33"
};

// True when the two pictures show the same state (machine and time aside).
bool sameState(const ChassisPicture& a, const ChassisPicture& b);

// What differs between two pictures, for marking.
struct PictureChanges {
    std::set<std::pair<int, int>> lines;  // (bus, line)
    std::set<int> bridges;                // bridge numbers whose registers changed
    bool clients = false;
    bool sessions = false;
    bool state = false;                   // valid / missing / corrupted / refused
    bool empty() const { return lines.empty() && bridges.empty() && !clients && !sessions && !state; }
    // "2:0, 3:1, bridge 1, sessions" (empty when nothing changed).
    std::string describe() const;
};
PictureChanges changesBetween(const ChassisPicture& before, const ChassisPicture& after);

// The picture as text, as `show` prints it: clients, sessions, the lines by
// bus with owners and route sources, the routes across the bridges and the
// bridge registers. With `highlight`, the parts named in `marks` are drawn in
// reverse video (ANSI); otherwise `marks` is ignored.
std::string pictureText(const ChassisPicture& p, const PictureChanges& marks, bool highlight);

// The picture as a standalone SVG 1.1 document: a column per bus, a row per
// line, reserved lines filled with their client's colour and labelled, one
// arrow element (class "route") per route, the bridges with their numbers
// between the columns, a legend, and the machine and time in a corner.
std::string pictureSvg(const ChassisPicture& p);

// `text` made safe for XML character data and attribute values: markup
// characters escaped, control characters and bytes that are not UTF-8 replaced by '?'.
std::string xmlEscaped(const std::string& text);

// Fills `picture` with the machine-wide trigger state, read once under the
// global mutex (machine and time stay as they are). Opens no session and
// changes nothing.
void readChassisPicture(ChassisPicture* picture);

// pxictl show --svg FILE ("-": standard output): the exit code.
int showSvg(const std::string& file);

}  // namespace pxictl
