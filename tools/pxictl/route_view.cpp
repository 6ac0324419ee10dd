/*
 * Formats the routing part of the trigger state three ways: a list of routed lines plus the bridge
 * register shadows, a text grid of valid buses against lines with arrows where a bridge's enable
 * bit is set, and JSON members for the same routes and shadows. Each function only reads the given
 * state and writes to the stream. The grid relies on bridge k's shadow bytes sitting at index k-1
 * and on a bridge existing only between buses whose numbers differ by one.
 */
#include "route_view.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"

namespace pxictl {

constexpr int kBusCount = TALVERN_TRIG_BUS_COUNT;
constexpr int kLinesPerBus = TALVERN_TRIG_LINE_COUNT;
constexpr int kShadowedBridges = TALVERN_TRIG_BRIDGE_REGISTER_COUNT;

namespace {

// Masks to the low byte so a negative shadow byte still prints as two digits: -1 gives 0xFF. The
// 8-byte buffer fits those 4 characters and the terminator.
std::string hex(int v) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", v & 0xFF);
    return text;
}

bool bit(std::uint8_t byte, int line) { return (byte >> line) & 1u; }

// The bridge between two buses shown side by side: only neighbours have one.
int bridgeJoining(const TALVERN_TriggerState& s, int lowerBus, int higherBus) {
    return higherBus == lowerBus + 1 ? s.buses[lowerBus].bridgeToNext : 0;
}

// Pads on both sides, with the odd space going right: "R12*" in width 9 gets 2 spaces on the left
// and 3 on the right. Text as wide as the column or wider comes back unpadded and pushes the later
// columns along.
std::string centred(const std::string& text, std::size_t width) {
    if (text.size() >= width) return text;
    const std::size_t left = (width - text.size()) / 2;
    return std::string(left, ' ') + text + std::string(width - text.size() - left, ' ');
}

}  // namespace

void showRoutesText(const TALVERN_TriggerState& s, std::ostream& out) {
    int count = 0;
    // Rows go to a separate stream so that the count can head the list.
    std::ostringstream rows;
    for (int b = 0; b < kBusCount; ++b) {
        for (int l = 0; l < kLinesPerBus; ++l) {
            const TALVERN_TriggerLineState& e = s.buses[b].lines[l];
            if (!e.routed) continue;
            ++count;
            rows << "  bus " << int(e.routeSourceBus) << " line " << int(e.routeSourceLine)
                 << "  ->  bus " << b << " line " << l;
            const int bridge = e.routeBridge;
            rows << (bridge ? "  through bridge " + std::to_string(bridge)
                            : std::string("  (no bridge register)"));
            // A route can outlive the reservation of its destination line, and that case is shown
            // rather than skipped.
            if (e.reserved) {
                rows << "  held by client " << e.owner << " (" << clientLabel(s, e.owner) << ")";
            } else {
                rows << "  line released, route still set";
            }
            rows << "\n";
        }
    }
    out << "Routes (" << count << "):\n" << rows.str();
    out << "Bridge registers (shadows; the chassis reports " << int(s.bridgeCount)
        << " bridges):\n";
    for (int k = 0; k < kShadowedBridges; ++k) {
        // The register addresses are computed from k here, not taken from the state: k 0 prints
        // direction 0x36 and enable 0x35, and k 1 prints 0x38 and 0x37.
        out << "  bridge " << k + 1 << "  direction " << hex(0x36 + 2 * k) << " = "
            << hex(s.bridgeDirection[k]) << "  enable " << hex(0x35 + 2 * k) << " = "
            << hex(s.bridgeEnable[k]) << "\n";
    }
}

// One column per valid bus, one between neighbouring valid buses for their
// bridge; a row per line. What the bridges drive comes from the register
// shadows, so the picture shows the hardware as last read.
void showBridgePicture(const TALVERN_TriggerState& s, std::ostream& out) {
    std::vector<int> buses;
    for (int b = 0; b < kBusCount; ++b) {
        if (s.buses[b].valid != 0) buses.push_back(b);
    }
    out << "Segments and bridges:\n";
    if (buses.empty()) {
        out << "  no trigger bus is described (pxisys.ini missing or empty)\n";
        return;
    }
    constexpr std::size_t kBusWidth = 9, kBridgeWidth = 12;
    std::ostringstream header;
    header << "          ";
    for (std::size_t i = 0; i < buses.size(); ++i) {
        header << centred("bus " + std::to_string(buses[i]), kBusWidth);
        if (i + 1 < buses.size()) {
            const int bridge = bridgeJoining(s, buses[i], buses[i + 1]);
            // A blank label of the same width keeps the columns aligned when the two buses are not
            // neighbours, for example buses 1 and 3 when bus 2 is not valid.
            header << centred(bridge ? "bridge " + std::to_string(bridge) : "", kBridgeWidth);
        }
    }
    std::string text = header.str();
    // Strips trailing padding. For an all-blank line find_last_not_of gives npos, npos + 1 wraps
    // to 0, and the whole string goes.
    text.erase(text.find_last_not_of(' ') + 1);
    out << text << "\n";
    for (int l = 0; l < kLinesPerBus; ++l) {
        std::ostringstream row;
        row << "  line " << l << "  ";
        for (std::size_t i = 0; i < buses.size(); ++i) {
            const TALVERN_TriggerLineState& e = s.buses[buses[i]].lines[l];
            std::string cell = e.reserved ? "R" + std::to_string(e.owner) : ".";
            if (e.routed) cell += "*";
            row << centred(cell, kBusWidth);
            if (i + 1 < buses.size()) {
                const int bridge = bridgeJoining(s, buses[i], buses[i + 1]);
                std::string link;
                // The shadow index is bridge - 1. Buses ascend left to right, so a set direction
                // bit (drive from the higher bus down) points the arrow left.
                if (bridge && bit(s.bridgeEnable[bridge - 1], l)) {
                    link = bit(s.bridgeDirection[bridge - 1], l) ? "<-------" : "------->";
                }
                row << centred(link, kBridgeWidth);
            }
        }
        std::string text = row.str();
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << "\n";
    }
    out << "  . free   Rn reserved by client n   * receives a route   --> <-- the bridge drives "
           "the line\n";
}

// Starts with a comma and ends without one, so it can sit after another member of an object that
// the caller opens and closes.
void showRoutesJson(const TALVERN_TriggerState& s, std::ostream& out) {
    out << ",\n  \"bridgeCount\": " << int(s.bridgeCount) << ",\n  \"bridges\": [";
    for (int k = 0; k < kShadowedBridges; ++k) {
        out << (k ? "," : "") << "\n    {\"bridge\": " << k + 1
            << ", \"direction\": " << int(s.bridgeDirection[k])
            << ", \"enable\": " << int(s.bridgeEnable[k]) << "}";
    }
    out << "\n  ],\n  \"routes\": [";
    // The separator is empty before the first entry, so no trailing comma is written; owner and
    // label appear only on reserved lines.
    const char* sep = "";
    for (int b = 0; b < kBusCount; ++b) {
        for (int l = 0; l < kLinesPerBus; ++l) {
            const TALVERN_TriggerLineState& e = s.buses[b].lines[l];
            if (!e.routed) continue;
            out << sep << "\n    {\"sourceBus\": " << int(e.routeSourceBus)
                << ", \"sourceLine\": " << int(e.routeSourceLine) << ", \"destBus\": " << b
                << ", \"destLine\": " << l << ", \"bridge\": " << e.routeBridge
                << ", \"reserved\": " << (e.reserved ? "true" : "false");
            if (e.reserved)
                out << ", \"owner\": " << e.owner
                    << ", \"label\": " << jsonString(clientLabel(s, e.owner));
            out << "}";
            sep = ",";
        }
    }
    out << "\n  ]";
}

}  // namespace pxictl
