// The chassis picture as text, and what changed between two pictures.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "chassis_picture.h"

namespace pxictl {
namespace {

constexpr const char* kMarkOn = "\x1b[7m";  // reverse video
constexpr const char* kMarkOff = "\x1b[0m";
// Longer labels are cut to 21 characters plus "...", so a label is at most 24 wide.
constexpr std::size_t kMaxLabelWidth = 24;

// Linear search by number. It returns null when the picture lacks that bus, which changesBetween
// treats as a change.
const PictureBus* findBus(const ChassisPicture& p, int number) {
    for (const PictureBus& b : p.buses) {
        if (b.number == number) return &b;
    }
    return nullptr;
}

const PictureBridge* findBridge(const ChassisPicture& p, int number) {
    for (const PictureBridge& b : p.bridges) {
        if (b.number == number) return &b;
    }
    return nullptr;
}

// Only the low byte is shown, always as two uppercase hex digits: 5 gives 0x05, and 255 or 511
// give 0xFF.
std::string hex(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", v & 0xFFu);
    return text;
}

// A 30-character label becomes its first 21 characters followed by "...".
std::string shortened(std::string label) {
    if (label.size() > kMaxLabelWidth) label = label.substr(0, kMaxLabelWidth - 3) + "...";
    return label;
}

std::string lineCell(const PictureLine& e) {
    const std::string route =
        e.routed ? "<- " + std::to_string(e.sourceBus) + ":" + std::to_string(e.sourceLine) : "";
    // A released line whose route is still set shows as "- (<- B:L)".
    if (e.owner.empty()) return e.routed ? "- (" + route + ")" : "-";
    std::string text = shortened(e.owner);
    if (e.routed) text += " " + route;
    if (e.intermediate) text += " =>";
    return text;
}

// Pads `text` to `width` and wraps it in the mark when asked; the escape codes
// take no room on the screen, so the columns stay aligned.
std::string padded(const std::string& text, std::size_t width, bool mark) {
    // Longer text is never cut. A width of 0 only adds the mark, which is how the one-line
    // captions use it.
    std::string out = text + std::string(width > text.size() ? width - text.size() : 0, ' ');
    return mark ? kMarkOn + out + kMarkOff : out;
}

// Drops the trailing spaces that padding leaves after the last column. An all-space string becomes
// empty, because npos plus one wraps to zero.
std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

// Compares every state field but leaves out machine and time, so two readings of an unchanged
// chassis compare equal.
bool sameState(const ChassisPicture& a, const ChassisPicture& b) {
    return a.state == b.state && a.stateFile == b.stateFile && a.refusal == b.refusal &&
           a.clients == b.clients && a.sessions == b.sessions && a.buses == b.buses &&
           a.bridges == b.bridges && a.reportedBridges == b.reportedBridges;
}

PictureChanges changesBetween(const ChassisPicture& before, const ChassisPicture& after) {
    PictureChanges c;
    // A new refusal reason counts as a state change even when both pictures are Refused.
    c.state = before.state != after.state || before.refusal != after.refusal;
    c.clients = before.clients != after.clients;
    c.sessions = before.sessions != after.sessions;
    // A bus that appears or goes away marks all its lines.
    for (const ChassisPicture* side : {&before, &after}) {
        for (const PictureBus& bus : side->buses) {
            const PictureBus* a = findBus(before, bus.number);
            const PictureBus* b = findBus(after, bus.number);
            for (int l = 0; l < kPictureLines; ++l) {
                // A missing side marks all lines of that bus. Otherwise only lines whose
                // PictureLine differs in any field are marked, whether owner, route, bridge or
                // intermediate flag.
                if (!a || !b || a->lines[l] != b->lines[l]) c.lines.insert({bus.number, l});
            }
        }
        for (const PictureBridge& bridge : side->bridges) {
            const PictureBridge* a = findBridge(before, bridge.number);
            const PictureBridge* b = findBridge(after, bridge.number);
            if (!a || !b || *a != *b) c.bridges.insert(bridge.number);
        }
    }
    return c;
}

// Joins the parts with ", " in a fixed order: state, lines as bus:line, bridges, clients,
// sessions. The sets give lines and bridges in ascending order.
std::string PictureChanges::describe() const {
    std::vector<std::string> parts;
    if (state) parts.push_back("state");
    for (auto [bus, line] : lines) parts.push_back(std::to_string(bus) + ":" + std::to_string(line));
    for (int b : bridges) parts.push_back("bridge " + std::to_string(b));
    if (clients) parts.push_back("clients");
    if (sessions) parts.push_back("sessions");
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Any state other than Valid prints a short explanation and returns early, so clients, lines,
// routes and registers are drawn only for a Valid picture.
std::string pictureText(const ChassisPicture& p, const PictureChanges& marks, bool highlight) {
    std::ostringstream out;
    const bool markState = highlight && marks.state;
    switch (p.state) {
        case ChassisPicture::State::Missing:
            out << padded("No trigger state yet: nothing has used the trigger manager since the last restart.",
                          0, markState)
                << "\n";
            return out.str();
        case ChassisPicture::State::Corrupted:
            out << padded("The trigger state file does not hold a valid state; the next call into the",
                          0, markState)
                << "\ntrigger manager rebuilds it from the system description.\n";
            return out.str();
        case ChassisPicture::State::Refused:
            out << padded("Trigger state refused: it " + p.refusal + ".", 0, markState)
                << "\nEvery call into the trigger manager fails until the file is removed.\n";
            return out.str();
        case ChassisPicture::State::Valid:
            break;
    }

    // Clients and then sessions are each listed on a single line after their caption.
    out << padded("Clients (" + std::to_string(p.clients.size()) + "):", 0, highlight && marks.clients);
    for (const PictureClient& c : p.clients) out << "  " << c.index << " " << shortened(c.label);
    out << "\n"
        << padded("Open sessions (" + std::to_string(p.sessions.size()) + "):", 0,
                  highlight && marks.sessions);
    for (const PictureSession& s : p.sessions) out << "  " << s.id << " (" << shortened(s.label) << ")";
    out << "\n";

    if (p.buses.empty()) {
        out << "Trigger lines: no trigger bus (the system description lists none)\n";
    } else {
        // Each column is as wide as its widest cell or its "bus N" header, measured without marks
        // so escape codes never widen a column.
        std::vector<std::size_t> widths;
        int reserved = 0;
        for (const PictureBus& bus : p.buses) {
            std::size_t width = std::string("bus ").size() + std::to_string(bus.number).size();
            for (const PictureLine& e : bus.lines) {
                width = std::max(width, lineCell(e).size());
                // Counts owned lines across all buses, whether routed or not.
                reserved += !e.owner.empty();
            }
            widths.push_back(width);
        }
        out << "Trigger lines (" << reserved << " reserved):\n";
        std::string header = "  line";
        for (std::size_t c = 0; c < p.buses.size(); ++c)
            header += "  " + padded("bus " + std::to_string(p.buses[c].number), widths[c], false);
        out << trimmed(header) << "\n";
        for (int l = 0; l < kPictureLines; ++l) {
            // Line numbers are padded to 4 so they sit under the "line" header.
            std::string row = "  " + padded(std::to_string(l), 4, false);
            for (std::size_t c = 0; c < p.buses.size(); ++c) {
                // A cell is marked only when highlighting is on and its (bus, line) pair is in
                // marks.
                const bool mark = highlight && marks.lines.count({p.buses[c].number, l}) != 0;
                row += "  " + padded(lineCell(p.buses[c].lines[l]), widths[c], mark);
            }
            out << trimmed(row) << "\n";
        }
        out << "  (LABEL: reserved by that client; - free; <- B:L receives a route from bus B line L;\n"
               "   => intermediate: passes the route on to another line of the same client)\n";
    }

    // Routes go to a separate stream first so their count can head the list.
    std::ostringstream routes;
    int count = 0;
    for (const PictureBus& bus : p.buses) {
        for (int l = 0; l < kPictureLines; ++l) {
            const PictureLine& e = bus.lines[l];
            if (!e.routed) continue;
            ++count;
            // A bridge of 0 prints "no bridge register", and a routed line without an owner is
            // reported as released with its route still set.
            std::string row = "bus " + std::to_string(e.sourceBus) + " line " + std::to_string(e.sourceLine) +
                              "  ->  bus " + std::to_string(bus.number) + " line " + std::to_string(l) +
                              (e.bridge ? "  through bridge " + std::to_string(e.bridge)
                                        : std::string("  (no bridge register)")) +
                              (e.owner.empty() ? "  line released, route still set"
                                               : "  held by " + shortened(e.owner));
            routes << "  " << padded(row, 0, highlight && marks.lines.count({bus.number, l}) != 0) << "\n";
        }
    }
    out << "Routes (" << count << "):\n" << routes.str();
    // The caption gives the bridge count the chassis reports; the rows list only the bridges
    // shadowed in the picture.
    out << "Bridge registers (shadows; the chassis reports " << p.reportedBridges << " bridges):\n";
    for (const PictureBridge& b : p.bridges) {
        // Bridge n joins bus n and bus n + 1, so bridge 2 prints as "bus 2 - bus 3".
        const std::string row = "bridge " + std::to_string(b.number) + "  bus " + std::to_string(b.number) +
                                " - bus " + std::to_string(b.number + 1) + "  direction " + hex(b.direction) +
                                "  enable " + hex(b.enable);
        out << "  " << padded(row, 0, highlight && marks.bridges.count(b.number) != 0) << "\n";
    }
    return out.str();
}

}  // namespace pxictl
