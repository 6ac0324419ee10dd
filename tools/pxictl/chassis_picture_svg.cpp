// The chassis picture as an SVG 1.1 document (pxictl show --svg).
#include <algorithm>
#include <sstream>

#include "chassis_picture.h"

namespace pxictl {
namespace {

// Light colours, so black labels stay readable on every one of them; the label
// in each cell, not the colour, says who holds a line.
constexpr const char* kPalette[] = {"#8dd3c7", "#ffffb3", "#bebada", "#fb8072", "#80b1d3", "#fdb462",
                                    "#b3de69", "#fccde5", "#d9d9d9", "#bc80bd", "#ccebc5", "#ffed6f"};
// kPaletteSize is the number of colours, twelve. Clients beyond that reuse colours, which is why
// each cell also carries a label.
constexpr int kPaletteSize = sizeof(kPalette) / sizeof(kPalette[0]);

// Together with the other constants, kLeft fixes every coordinate: columns are kColumnWidth wide
// with kBridgeGap between them, and rows are kRowHeight apart with a kCellHeight box in each.
constexpr int kLeft = 80;          // room for the line numbers
constexpr int kTop = 110;         // below the title, the corner and the bus names
constexpr int kColumnWidth = 190;
constexpr int kBridgeGap = 120;    // between two columns: the bridge and the arrows
constexpr int kRowHeight = 36;
constexpr int kCellHeight = 26;
constexpr std::size_t kCellLabel = 20;  // characters of a label that fit a cell
constexpr int kLegendColumns = 3;
constexpr int kLegendWidth = 280;

const char* colour(int client) {
    // A negative client index takes the first colour, and other indexes wrap modulo 12: client 13
    // gets the second colour.
    return kPalette[(client < 0 ? 0 : client) % kPaletteSize];
}

int columnX(std::size_t column) {
    // This gives the left edge of a column, with a 310-pixel pitch: column 2 starts at 80 + 2 ×
    // 310 = 700.
    return kLeft + static_cast<int>(column) * (kColumnWidth + kBridgeGap);
}

int rowY(int line) {
    return kTop + line * kRowHeight;
}

int rowMiddle(int line) {
    return rowY(line) + kCellHeight / 2;
}

// Cuts after whole UTF-8 characters so a shortened label stays valid text.
std::string cellLabel(const std::string& label) {
    // Labels of up to 20 bytes pass unchanged. Longer ones keep at most 19 bytes plus "...". The
    // cut steps back over continuation bytes, so a two-byte character occupying bytes 18 and 19
    // moves the cut to 18.
    if (label.size() <= kCellLabel) return label;
    std::size_t cut = kCellLabel - 1;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
    return label.substr(0, cut) + "...";
}

// Only the content is escaped. The attributes are written raw, so callers pass fixed attribute
// text.
std::string text(int x, int y, const std::string& content, const std::string& attributes = "") {
    std::ostringstream out;
    out << "<text x=\"" << x << "\" y=\"" << y << "\"" << (attributes.empty() ? "" : " " + attributes) << ">"
        << xmlEscaped(content) << "</text>\n";
    return out.str();
}

// This finds the column of a bus number, or -1 when that bus is not drawn. Routes from undrawn
// buses rely on the -1 to be skipped.
int columnOf(const ChassisPicture& p, int bus) {
    for (std::size_t c = 0; c < p.buses.size(); ++c) {
        if (p.buses[c].number == bus) return static_cast<int>(c);
    }
    return -1;
}

// This is true when any listed bridge carries that number, whatever its enable or direction bits.
bool hasBridge(const ChassisPicture& p, int number) {
    return std::any_of(p.bridges.begin(), p.bridges.end(),
                       [&](const PictureBridge& b) { return b.number == number; });
}

}  // namespace

// ASCII is handled byte by byte. Control characters, tab and DEL included, become '?', and the
// five XML specials become entities.
std::string xmlEscaped(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                default: out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence of 2 to 4 bytes stays; anything else,
        // overlong forms and surrogates included, becomes '?'.
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        // A lead byte below 0xC2 would start an overlong two-byte form, and one above 0xF4 would
        // start a code point above U+10FFFF; both are rejected here. A stray continuation byte
        // gets length 0.
        bool valid = length != 0 && c <= 0xF4 && c >= 0xC2 && i + length <= in.size();
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        std::uint32_t code = valid ? (c & (0x7Fu >> length)) : 0;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char d = static_cast<unsigned char>(in[i + k]);
            valid = (d & 0xC0) == 0x80;
            code = (code << 6) | (d & 0x3Fu);
        }
        // After decoding, overlong three- and four-byte forms, surrogates, values above U+10FFFF
        // and U+FFFE/U+FFFF are rejected.
        valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
                !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) && code != 0xFFFE && code != 0xFFFF;
        if (valid) {
            out.append(in, i, length);
            i += length;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

std::string pictureSvg(const ChassisPicture& p) {
    // An empty bus list still sizes the page as one column, so the grid width never goes negative.
    const std::size_t columns = std::max<std::size_t>(p.buses.size(), 1);
    const int gridWidth = static_cast<int>(columns) * kColumnWidth + static_cast<int>(columns - 1) * kBridgeGap;
    // With three buses the grid is 3 × 190 + 2 × 120 = 810 wide. The width is max(80 + 810 + 30,
    // 80 + 3 × 280) = 920.
    const int width = std::max(kLeft + gridWidth + 30, kLeft + kLegendColumns * kLegendWidth);
    const int legendTop = rowY(kPictureLines) + 30;
    const int legendEntries = static_cast<int>(p.clients.size()) + 3;  // and free, route, intermediate
    // This is ceiling division: two clients plus the three symbols make 5 entries, which take (5 +
    // 2) / 3 = 2 rows.
    const int legendRows = (legendEntries + kLegendColumns - 1) / kLegendColumns;
    const int height = legendTop + 30 + legendRows * 26 + 20;

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\""
        << width << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << " " << height
        << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
           "<title>Trigger lines of "
        << xmlEscaped(p.machine) << " at " << xmlEscaped(p.time)
        << "</title>\n"
           "<defs>\n"
           "<marker id=\"arrowhead\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"8\" "
           "markerHeight=\"8\" orient=\"auto\"><path d=\"M 0 0 L 10 5 L 0 10 z\" fill=\"#000000\"/></marker>\n"
           "</defs>\n"
           "<rect x=\"0\" y=\"0\" width=\""
        << width << "\" height=\"" << height << "\" fill=\"#ffffff\"/>\n";
    svg << text(20, 30, "Trigger lines", "font-size=\"18\" font-weight=\"bold\"");
    // The corner: where and when.
    svg << text(width - 20, 24, p.machine, "text-anchor=\"end\" class=\"machine\"");
    svg << text(width - 20, 42, p.time, "text-anchor=\"end\" class=\"time\"");

    // Any state other than Valid draws only the title, the corner and one sentence, then closes
    // the document. There is no grid and no legend.
    if (p.state != ChassisPicture::State::Valid) {
        const std::string why = p.state == ChassisPicture::State::Missing ? "No trigger state yet."
                                : p.state == ChassisPicture::State::Refused
                                    ? "The trigger state file is refused: it " + p.refusal + "."
                                    : "The trigger state file does not hold a valid state.";
        svg << text(20, kTop, why) << "</svg>\n";
        return svg.str();
    }
    // With no buses the line labels and the legend are still drawn below this notice.
    if (p.buses.empty()) svg << text(20, kTop, "The system description lists no trigger bus.");

    for (int l = 0; l < kPictureLines; ++l) svg << text(20, rowMiddle(l) + 5, "line " + std::to_string(l));

    // Bridges first, so the arrows cross over them.
    for (std::size_t c = 0; c + 1 < p.buses.size(); ++c) {
        const int number = p.buses[c].number;
        // Bridge n is drawn only between adjacent columns holding buses n and n + 1, and only when
        // bridge n is listed. With bus 2 missing, buses 1 and 3 share no bridge.
        if (p.buses[c + 1].number != number + 1 || !hasBridge(p, number)) continue;
        // This is the centre of the gap to the right of column c: its left edge plus 190 + 60.
        const int x = columnX(c) + kColumnWidth + kBridgeGap / 2;
        svg << "<g class=\"bridge\" id=\"bridge-" << number << "\">\n"
            << "<rect x=\"" << x - 16 << "\" y=\"" << kTop - 10 << "\" width=\"32\" height=\""
            << kPictureLines * kRowHeight + 4 << "\" fill=\"#f0f0f0\" stroke=\"#808080\" stroke-dasharray=\"4 3\"/>\n"
            << text(x, kTop - 16, "bridge " + std::to_string(number), "text-anchor=\"middle\" font-size=\"12\"")
            << "</g>\n";
    }

    for (std::size_t c = 0; c < p.buses.size(); ++c) {
        const PictureBus& bus = p.buses[c];
        const int x = columnX(c);
        svg << text(x + kColumnWidth / 2, kTop - 36, "bus " + std::to_string(bus.number),
                    "text-anchor=\"middle\" font-weight=\"bold\"");
        for (int l = 0; l < kPictureLines; ++l) {
            const PictureLine& e = bus.lines[l];
            // Whether a line counts as reserved depends on a non-empty owner label, not on
            // ownerClient.
            const bool reserved = !e.owner.empty();
            svg << "<g class=\"" << (reserved ? "line reserved" : "line free") << "\" id=\"line-" << bus.number
                << "-" << l << "\">\n<title>bus " << bus.number << " line " << l << ": "
                << (reserved ? "reserved by " + xmlEscaped(e.owner) : std::string("free"));
            if (e.routed) {
                svg << ", receives a route from bus " << e.sourceBus << " line " << e.sourceLine;
            }
            if (e.intermediate) svg << ", passes it on (intermediate line of a connection)";
            svg << "</title>\n<rect x=\"" << x << "\" y=\"" << rowY(l) << "\" width=\"" << kColumnWidth
                << "\" height=\"" << kCellHeight << "\" rx=\"4\" fill=\""
                << (reserved ? colour(e.ownerClient) : "#ffffff") << "\" stroke=\""
                << (reserved ? "#000000" : "#a0a0a0") << "\""
                << (e.intermediate ? " stroke-width=\"3\" stroke-dasharray=\"7 3\"" : "") << "/>\n";
            if (reserved) {
                svg << text(x + 8, rowMiddle(l) + 5, cellLabel(e.owner), "class=\"owner\"");
            } else {
                // A line that is free but still marked routed says so instead of plain "free".
                svg << text(x + 8, rowMiddle(l) + 5, e.routed ? "free (still routed)" : "free", "fill=\"#707070\"");
            }
            if (e.intermediate) {
                svg << text(x + kColumnWidth - 8, rowMiddle(l) + 5, "=>",
                            "text-anchor=\"end\" font-weight=\"bold\" class=\"intermediate\"");
            }
            svg << "</g>\n";
        }
    }

    // One arrow per route, from the edge of its source line that faces the
    // destination to the facing edge of the destination line.
    for (std::size_t c = 0; c < p.buses.size(); ++c) {
        // Arrows are drawn after all the cells, so they lie on top of the cells.
        for (int l = 0; l < kPictureLines; ++l) {
            const PictureLine& e = p.buses[c].lines[l];
            if (!e.routed) continue;
            const int from = columnOf(p, e.sourceBus);
            // A route whose source bus is not drawn, or whose source line is out of range, draws
            // no arrow.
            if (from < 0 || e.sourceLine < 0 || e.sourceLine >= kPictureLines) continue;
            // Source column 0 into column 1 gives x1 = 80 + 190 = 270 and x2 = 390. A route within
            // one column counts as leftwards, so both ends fall on its right edge.
            const bool rightwards = from < static_cast<int>(c);
            const int x1 = columnX(from) + (rightwards ? kColumnWidth : 0);
            const int x2 = columnX(c) + (rightwards ? 0 : kColumnWidth);
            svg << "<line class=\"route\" x1=\"" << x1 << "\" y1=\"" << rowMiddle(e.sourceLine) << "\" x2=\"" << x2
                << "\" y2=\"" << rowMiddle(l)
                << "\" stroke=\"#000000\" stroke-width=\"2\" marker-end=\"url(#arrowhead)\"><title>bus "
                << e.sourceBus << " line " << e.sourceLine << " to bus " << p.buses[c].number << " line " << l
                << (e.bridge ? " through bridge " + std::to_string(e.bridge) : std::string())
                << "</title></line>\n";
        }
    }

    // The legend: each client's colour and label, then the symbols.
    svg << "<g class=\"legend\">\n" << text(20, legendTop, "Clients and symbols", "font-weight=\"bold\"");
    int entry = 0;
    // The shared entry counter fills the legend row by row. Entry 4 lands in column 1 of row 1: x
    // = 300, y = legendTop + 40.
    auto place = [&](int* x, int* y) {
        *x = 20 + (entry % kLegendColumns) * kLegendWidth;
        *y = legendTop + 14 + (entry / kLegendColumns) * 26;
        ++entry;
    };
    int x = 0, y = 0;
    for (const PictureClient& client : p.clients) {
        place(&x, &y);
        svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"28\" height=\"18\" rx=\"3\" fill=\""
            << colour(client.index) << "\" stroke=\"#000000\"/>\n"
            << text(x + 36, y + 14, cellLabel(client.label) + " (client " + std::to_string(client.index) + ")",
                    "class=\"client\"");
    }
    // These three symbol entries after the clients are the "+ 3" counted in legendEntries.
    place(&x, &y);
    svg << "<rect x=\"" << x << "\" y=\"" << y
        << "\" width=\"28\" height=\"18\" rx=\"3\" fill=\"#ffffff\" stroke=\"#a0a0a0\"/>\n"
        << text(x + 36, y + 14, "free line");
    place(&x, &y);
    svg << "<path d=\"M " << x << " " << y + 9 << " L " << x + 28 << " " << y + 9
        << "\" stroke=\"#000000\" stroke-width=\"2\" marker-end=\"url(#arrowhead)\"/>\n"
        << text(x + 36, y + 14, "route across a bridge");
    place(&x, &y);
    svg << "<rect x=\"" << x << "\" y=\"" << y
        << "\" width=\"28\" height=\"18\" rx=\"3\" fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"3\" "
           "stroke-dasharray=\"7 3\"/>\n"
        << text(x + 36, y + 14, "=> passes a connection on");
    svg << "</g>\n</svg>\n";
    return svg.str();
}

}  // namespace pxictl
