// pxictl show: the table of trigger lines.
#include "lines_view.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli.h"

namespace pxictl {
namespace {

// These constants are the loop bounds over s.buses and over each bus's lines.
constexpr int kBusCount = TALVERN_TRIG_BUS_COUNT;
constexpr int kLinesPerBus = TALVERN_TRIG_LINE_COUNT;

// Labels longer than this many characters are cut.
constexpr std::size_t kMaxLabelWidth = 24;

// Long labels are cut so the columns stay readable; --json has them whole.
std::string shortened(std::string label) {
    // A long label keeps its first 21 characters and gains "...", making exactly 24 characters. A
    // label of 24 characters or fewer is left whole.
    if (label.size() > kMaxLabelWidth) label = label.substr(0, kMaxLabelWidth - 3) + "...";
    return label;
}

std::string routeText(const TALVERN_TriggerLineState& e) {
    return "<- " + std::to_string(e.routeSourceBus) + ":" + std::to_string(e.routeSourceLine);
}

// A reserved line shows its label, then "<- B:L" when routed, then "=>" when it is intermediate;
// for example "scope <- 1:0 =>". A free line shows "-", or "- (<- B:L)" when a route still leads
// into it.
std::string cell(const TALVERN_TriggerState& s, int bus, int line) {
    const TALVERN_TriggerLineState& e = s.buses[bus].lines[line];
    if (e.reserved != 0) {
        std::string text = shortened(clientLabel(s, e.owner));
        if (e.routed != 0) text += " " + routeText(e);
        if (e.intermediate != 0) text += " =>";
        return text;
    }
    // Released while routed: the bridge still drives the line.
    return e.routed != 0 ? "- (" + routeText(e) + ")" : "-";
}

}  // namespace

void showLinesText(const TALVERN_TriggerState& s, std::ostream& out) {
    std::vector<int> buses;
    // Only valid buses become columns. Column c shows bus buses[c], so the bus numbers in the
    // header may skip.
    for (int b = 0; b < kBusCount; ++b) {
        if (s.buses[b].valid != 0) buses.push_back(b);
    }
    if (buses.empty()) {
        out << "Trigger lines: no trigger bus (the system description lists none)\n";
        return;
    }
    std::vector<std::vector<std::string>> cells(buses.size());
    std::vector<std::size_t> widths(buses.size());
    int reserved = 0;
    for (std::size_t c = 0; c < buses.size(); ++c) {
        // A column starts as wide as its "bus N" header and widens to fit its longest cell.
        widths[c] = std::string("bus ").size() + std::to_string(buses[c]).size();
        for (int l = 0; l < kLinesPerBus; ++l) {
            const TALVERN_TriggerLineState& e = s.buses[buses[c]].lines[l];
            // The count covers every line of every valid bus and appears in the title.
            reserved += e.reserved != 0;
            cells[c].push_back(cell(s, buses[c], l));
            widths[c] = std::max(widths[c], cells[c].back().size());
        }
    }
    out << "Trigger lines (" << reserved << " reserved):\n";
    auto pad = [](const std::string& text, std::size_t width) {
        // pad only adds spaces. Text already at or beyond the width is returned unchanged.
        return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
    };
    std::string header = "  line";
    for (std::size_t c = 0; c < buses.size(); ++c)
        header += "  " + pad("bus " + std::to_string(buses[c]), widths[c]);
    // Trailing spaces are trimmed so the padding of the last column does not leave blanks at line
    // ends.
    out << header.substr(0, header.find_last_not_of(' ') + 1) << "\n";
    for (int l = 0; l < kLinesPerBus; ++l) {
        // The line number is padded to 4 characters so it sits under the "line" header.
        std::string row = "  " + pad(std::to_string(l), 4);
        for (std::size_t c = 0; c < buses.size(); ++c) row += "  " + pad(cells[c][l], widths[c]);
        out << row.substr(0, row.find_last_not_of(' ') + 1) << "\n";
    }
    out << "  (LABEL: reserved by that client; - free; <- B:L receives a route from bus B line "
           "L;\n   => intermediate: passes the route on to another line of the same client)\n";
}

void showLinesJson(const TALVERN_TriggerState& s, std::ostream& out) {
    out << "  \"buses\": [";
    const char* sep = "";
    // Invalid buses are skipped. sep is empty until the first bus has been written and "," after
    // that, so commas fall only between buses even when bus 0 is skipped.
    for (int b = 0; b < kBusCount; ++b) {
        if (s.buses[b].valid == 0) continue;
        out << sep << "\n    {\"bus\": " << b << ", \"lines\": [";
        for (int l = 0; l < kLinesPerBus; ++l) {
            const TALVERN_TriggerLineState& e = s.buses[b].lines[l];
            out << (l == 0 ? "" : ",") << "\n      {\"line\": " << l
                << ", \"reserved\": " << (e.reserved != 0 ? "true" : "false");
            if (e.reserved != 0) {
                // owner and ownerClient are written only for reserved lines, and the label goes
                // through jsonString.
                out << ", \"owner\": " << jsonString(clientLabel(s, e.owner))
                    << ", \"ownerClient\": " << e.owner;
            }
            out << ", \"routed\": " << (e.routed != 0 ? "true" : "false");
            if (e.routed != 0) {
                // The casts make the source print as numbers even if these fields were of a
                // character type.
                out << ", \"routeSource\": {\"bus\": " << int(e.routeSourceBus)
                    << ", \"line\": " << int(e.routeSourceLine) << "}";
            }
            // Only where it applies, so the other lines read as before.
            if (e.intermediate != 0) out << ", \"intermediate\": true";
            out << "}";
        }
        out << "\n    ]}";
        sep = ",";
    }
    out << "\n  ]";
}

}  // namespace pxictl
