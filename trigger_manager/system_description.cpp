// The system description (pxisys.ini): the trigger bus and bridge topology.
//
// The parser builds no model of sections and keys: each line is recognised by
// case-sensitive substring tests, and two counters remember the last line
// mapping spec header and the last trigger bridge header (never reset by a
// header of the other kind). Everything but the file read is pure, so the rules
// are tested from tables.
#include <cstring>
#include <string>

#include "files.h"
#include "paths.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

constexpr const char* kName = "parseSystemFile";

// White space as std::stoi (strtol in the "C" locale) skips it.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSeparator(char c) {
    return c == ' ' || c == ',';
}

bool inRange(std::int32_t v, int count) {
    return v >= 0 && v < count;
}

}  // namespace

std::optional<std::int32_t> readDecimal(std::string_view text, std::size_t* used) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    std::int64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        // Keep consuming digits after an overflow, as strtol does.
        if (!overflow) {
            magnitude = magnitude * 10 + (text[i] - '0');
            if (magnitude > std::int64_t{1} << 31) overflow = true;
        }
    }
    if (used != nullptr) *used = i;
    if (i == firstDigit) {
        if (used != nullptr) *used = 0;
        return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (overflow || value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> numberAfter(std::string_view line, std::string_view keyword) {
    const std::size_t at = line.find(keyword);
    if (at == std::string_view::npos) return std::nullopt;
    return readDecimal(line.substr(at + keyword.size()));
}

std::vector<std::int32_t> parseIntegerList(std::string line, int* unreadable) {
    std::string_view text = line;
    const std::size_t firstQuote = text.find('"');
    if (firstQuote != std::string_view::npos) {
        const std::size_t lastQuote = text.rfind('"');
        text = lastQuote == firstQuote ? text.substr(firstQuote + 1)
                                       : text.substr(firstQuote + 1, lastQuote - firstQuote - 1);
    } else if (const std::size_t eq = text.find('='); eq != std::string_view::npos) {
        text = text.substr(eq + 1);
    }

    std::vector<std::int32_t> values;
    int bad = 0;
    std::size_t pos = 0;
    while (true) {
        while (pos < text.size() && isSeparator(text[pos])) ++pos;
        if (pos >= text.size()) break;
        std::size_t used = 0;
        if (auto v = readDecimal(text.substr(pos), &used)) {
            values.push_back(*v);
            pos += used;
            continue;
        }
        // Not a number (or one too large): skip the token to the next separator,
        // so the scan always moves on and ends.
        ++bad;
        while (pos < text.size() && !isSeparator(text[pos])) ++pos;
    }
    if (unreadable != nullptr) *unreadable = bad;
    return values;
}

std::optional<std::int32_t> parseKeyValue(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return -1;
    std::string_view value = line.substr(eq + 1);
    // pxisys.ini writers quote values as often as not ("1" and 1 alike).
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i < value.size() && value[i] == '"') value.remove_prefix(i + 1);
    return readDecimal(value);
}

std::string formatLineList(std::uint32_t mask) {
    std::string out;
    for (int bit = 0; bit < 32; ++bit) {
        if ((mask >> bit) & 1u) {
            if (!out.empty()) out += ',';
            out += std::to_string(bit);
        }
    }
    return out;
}

SystemDescriptionParser::SystemDescriptionParser(LogSink log) : log_(std::move(log)) {}

void SystemDescriptionParser::log(const std::string& text) const {
    if (log_) log_(kName + text);
}

void SystemDescriptionParser::parseLine(std::string_view line) {
    const auto has = [line](const char* word) { return line.find(word) != std::string_view::npos; };

    // a: the list of trigger bus segments.
    if (has("TriggerBusList")) {
        int unreadable = 0;
        for (std::int32_t v : parseIntegerList(std::string(line), &unreadable)) {
            if (!inRange(v, kBusCount)) {
                log("(): TriggerBusList has an invalid bus number, ignoring");
                continue;
            }
            log("(): marking bus " + std::to_string(v) + " as valid");
            topology_.busValid[v] = true;
        }
        if (unreadable > 0) log("(): TriggerBusList has an unreadable value, ignoring");
        return;
    }

    // b: a line mapping spec header. A header whose number cannot be used still
    // ends the previous section, so its PXI_TRIG lines are not credited to it.
    if (has("LineMappingSpec") && has("Chassis")) {
        const auto spec = numberAfter(line, "LineMappingSpec");
        if (!spec) {
            currentSpec_ = -1;
            log("(): unreadable line mapping spec number, ignoring its section");
            return;
        }
        log("(): parsing line mapping spec " + std::to_string(*spec));
        currentSpec_ = *spec;
        if (!inRange(*spec, kLineMappingSpecCount)) {
            log("(): line mapping spec " + std::to_string(*spec) +
                " is outside 0 to 15, ignoring its section");
            currentSpec_ = -1;
        }
        return;
    }

    // c: the destination lines of one source line of the current spec.
    if (has("PXI_TRIG") && currentSpec_ >= 0) {
        const auto source = numberAfter(line, "PXI_TRIG");
        if (!source) {
            log("(): unreadable PXI_TRIG source line, ignoring line");
            return;
        }
        if (!inRange(*source, kLinesPerBus)) {
            log("(): PXI_TRIG source line " + std::to_string(*source) +
                " is outside 0 to 7, ignoring line");
            return;
        }
        int unreadable = 0;
        for (std::int32_t d : parseIntegerList(std::string(line), &unreadable)) {
            if (!inRange(d, kLinesPerBus)) {
                log("(): PXI_TRIGx has an invalid line number, ignoring");
                continue;
            }
            lineMappingTable_[currentSpec_][*source] |= 1u << d;
        }
        if (unreadable > 0) log("(): PXI_TRIGx has an unreadable value, ignoring");
        return;
    }

    // d: a trigger bridge header, with the same rule for unusable numbers as b.
    if (has("TriggerBridge") && has("Chassis")) {
        const auto bridge = numberAfter(line, "TriggerBridge");
        if (!bridge) {
            currentBridge_ = -1;
            log("(): unreadable trigger bridge number, ignoring its section");
            return;
        }
        log("(): parsing trigger bridge spec " + std::to_string(*bridge));
        currentBridge_ = *bridge;
        if (!inRange(*bridge, kBridgeRecordCount)) {
            log("(): trigger bridge " + std::to_string(*bridge) +
                " is outside 0 to 7, ignoring its section");
            currentBridge_ = -1;
        }
        return;
    }

    // e, f, g: the keys of the current trigger bridge.
    const bool source = has("SourceTriggerBus");
    const bool destination = !source && has("DestinationTriggerBus");
    const bool spec = !source && !destination && has("LineMappingSpec") && !has("Chassis");
    if (!(source || destination || spec) || currentBridge_ < 0) return;

    const std::string bridge = std::to_string(currentBridge_);
    const auto value = parseKeyValue(line);
    if (!value) {
        log("(): unreadable value for trigger bridge " + bridge + ", ignoring line");
        return;
    }
    const std::string v = std::to_string(*value);
    TriggerBridgeEntry& entry = topology_.bridges[currentBridge_];
    if (source) {
        log("(): source bus for trigger bridge " + bridge + " is " + v);
        entry.sourceBus = static_cast<std::int8_t>(static_cast<std::uint8_t>(*value & 0xFF));
    } else if (destination) {
        log("(): destination bus for trigger bridge " + bridge + " is " + v);
        entry.destinationBus = static_cast<std::int8_t>(static_cast<std::uint8_t>(*value & 0xFF));
    } else {
        log("(): line mapping spec for trigger bridge " + bridge + " is " + v);
        // Stored as it stands (a key without '=' gives -1); its range is tested
        // when the maps are resolved.
        bridgeSpecNumbers_[currentBridge_] = *value;
    }
}

void SystemDescriptionParser::finish() {
    for (int b = 0; b < kBridgeRecordCount; ++b) {
        const std::int32_t s = bridgeSpecNumbers_[b];
        if (s == 0) continue;
        if (!inRange(s, kLineMappingSpecCount)) {
            log("(): line mapping spec " + std::to_string(s) + " of trigger bridge " +
                std::to_string(b) + " is outside 0 to 15, no line map");
            continue;
        }
        std::memcpy(topology_.bridges[b].lineMap, lineMappingTable_[s],
                    sizeof(topology_.bridges[b].lineMap));
        log("(): setting line map for trigger bridge " + std::to_string(b));
        for (int j = 0; j < kLinesPerBus; ++j) {
            const std::uint32_t mask = topology_.bridges[b].lineMap[j];
            if (mask != 0) {
                log("(): source line: " + std::to_string(j) +
                    ", dest lines: " + formatLineList(mask));
            }
        }
    }
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

SystemTopology parseSystemDescription(std::string_view text,
                                      const SystemDescriptionParser::LogSink& log) {
    SystemDescriptionParser parser(log);
    for (std::string_view line : splitLines(text)) parser.parseLine(line);
    parser.finish();
    return parser.topology();
}

void parseSystemFile() {
    logLocked("parseSystemFile(): parsing system file");
    TriggerManagerState& s = state();
    std::memset(&s, 0, sizeof(s));
    s.magic = kStateMagic;

    platform::File file = platform::File::open(
        platform::fixedPath(platform::FixedPath::SystemDescription), platform::File::Mode::Read);
    if (!file.isOpen()) {
        logLocked("parseSystemFile: failed to open system file");
        return;
    }
    std::string text;
    if (!file.readAll(&text, kMaxFileSize)) {
        logLocked("parseSystemFile(): system file larger than ", kMaxFileSize, " bytes, reading only its beginning");
    }

    const SystemTopology topology =
        parseSystemDescription(text, [](const std::string& m) { logLocked(m); });
    for (int b = 0; b < kBusCount; ++b) s.buses[b].valid = topology.busValid[b] ? 1 : 0;
    std::memcpy(s.bridges, topology.bridges, sizeof(s.bridges));

    logLocked("parseSystemFile(): finished parsing system file");
    file.close();
}

}  // namespace talvern::trm
