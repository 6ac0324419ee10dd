// Writing the system module entry into pxiesys.ini text.
#include "express_entry.h"

#include <vector>

namespace talvern::i2c {

namespace {

// One line of the text, as views into it. Concatenating body and end over all lines reproduces the
// text exactly.
struct Line {
    std::string_view body;  // without the line end
    std::string_view end;   // "\r\n", "\n" or "" (last line)
};

// Splits at each LF, and a CR just before the LF goes into end. Text ending in LF yields no empty
// last line. For example, "a\r\nb" gives {"a","\r\n"} and {"b",""}.
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back({text.substr(start), ""});
            break;
        }
        // The lf > start test keeps the CR check from reading before the line, which at start 0
        // would index before the text.
        std::size_t bodyEnd = (lf > start && text[lf - 1] == '\r') ? lf - 1 : lf;
        lines.push_back({text.substr(start, bodyEnd - start), text.substr(bodyEnd, lf + 1 - bodyEnd)});
        start = lf + 1;
    }
    return lines;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The key of a "Key = value" line; empty for other lines.
std::string_view keyOf(std::string_view line) {
    const std::size_t eq = line.find('=');
    // For example, a line "  Vendor = \"X\"" gives "Vendor".
    return eq == std::string_view::npos ? std::string_view() : trimmed(line.substr(0, eq));
}

// A line whose first non-blank character is '[' ends the section.
bool isSectionHeader(std::string_view line) { return trimmed(line).substr(0, 1) == "["; }

std::string entry(std::string_view key, std::string_view value) {
    return std::string(key) + " = \"" + std::string(value) + "\"";
}

// Bytes below 0x20, DEL and '"' are refused; bytes 0x80 and above pass.
bool hasControlOrQuote(std::string_view value) {
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F || c == '"') return true;
    }
    return false;
}

}  // namespace

std::string withSystemModuleEntry(std::string_view text, std::string_view vendor,
                                  std::string_view model, std::string_view addressInfo) {
    const std::vector<Line> lines = splitLines(text);
    // New lines copy the first line's end. With no lines, or a single line without an end, they
    // use CRLF.
    const std::string newline = lines.empty() || lines.front().end.empty() ? "\r\n" : std::string(lines.front().end);
    const std::string_view keys[3] = {"Vendor", "Model", "AddressInfo"};
    const std::string_view values[3] = {vendor, model, addressInfo};

    std::size_t header = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (contains(lines[i].body, "Slot1]") && contains(lines[i].body, "Chassis")) {
            header = i;
            break;
        }
    }
    std::string out;
    if (header == lines.size()) {
        out.assign(text);
        // When appending, a last line without an end first gets one, then a blank line separates
        // the new section. An empty text gets neither.
        if (!out.empty() && lines.back().end.empty()) out += newline;
        if (!out.empty()) out += newline;
        out += "[Chassis1Slot1]" + newline + "SlotType = \"System Module\"" + newline;
        for (int k = 0; k < 3; ++k) out += entry(keys[k], values[k]) + newline;
        return out;
    }
    // sectionEnd is the index of the next header, or lines.size() when the section runs to the
    // end.
    std::size_t sectionEnd = header + 1;
    while (sectionEnd < lines.size() && !isSectionHeader(lines[sectionEnd].body)) ++sectionEnd;
    // The trigger manager takes the last Vendor and Model lines before the
    // first AddressInfo line after the header, so the three go together, in
    // that order, after the section's last non-empty line, and the section's
    // old lines of those keys go.
    std::size_t insertAfter = header;
    // insertAfter stays at header when the section holds only blank lines, so the three entries go
    // right after the header.
    for (std::size_t i = header + 1; i < sectionEnd; ++i) {
        if (!trimmed(lines[i].body).empty()) insertAfter = i;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view key = keyOf(lines[i].body);
        // Only lines strictly inside the section lose their old keys; the same keys elsewhere are
        // kept.
        const bool old = i > header && i < sectionEnd &&
                         (key == keys[0] || key == keys[1] || key == keys[2]);
        if (!old) {
            out.append(lines[i].body);
            // An unterminated last line that the entries follow gets newline, so the entries start
            // on their own line.
            out.append(lines[i].end.empty() && i == insertAfter ? std::string_view(newline) : lines[i].end);
        }
        // The entries are written even when the insertAfter line was itself an old key line that
        // was just dropped.
        if (i == insertAfter) {
            for (int k = 0; k < 3; ++k) out += entry(keys[k], values[k]) + newline;
        }
    }
    return out;
}

std::string refusalOfName(std::string_view value) {
    if (value.empty()) return "it is empty";
    if (value.size() > 23) return "it is longer than 23 characters";
    if (hasControlOrQuote(value)) return "it holds a double quote or a control character";
    // Besides the length and character rules, a name may hold neither slash and may not be "." or
    // "..".
    if (contains(value, "/") || contains(value, "\\") || value == "." || value == "..") {
        return "it cannot be a registry key name (no '/', '\\', \".\" or \"..\")";
    }
    return "";
}

std::string refusalOfAddressInfo(std::string_view value) {
    if (value.empty()) return "it is empty";
    if (value.size() > 259) return "it is longer than 259 characters";
    if (hasControlOrQuote(value)) return "it holds a double quote or a control character";
    return "";
}

}  // namespace talvern::i2c
