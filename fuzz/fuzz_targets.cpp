/*
 * Feeds raw fuzz bytes to the system description parsers, the cache image check and the PCI text
 * parsers, then checks properties of each result beyond not crashing. Every entry returns an empty
 * string when all properties held, else a message for the first one that failed. The description
 * harnesses parse a CRLF twin of the input and require the same result. The location harness
 * round-trips a parsed address through its formatters. fuzzTargets() is the one name-to-function
 * table that both the libFuzzer driver and the replay tests search.
 */
#include "fuzz_targets.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "pci_ids.h"
#include "trigger_manager_internal.h"
#include "trigger_manager_state.h"

namespace talvern::fuzz {

namespace {

using namespace talvern::trm;

// Views the bytes as text without copying; nothing requires them to end in NUL.
std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The same text with every LF turned into CRLF; empty when the text already
// holds a CR (then the two would legitimately differ).
bool withCrLf(std::string_view text, std::string* out) {
    if (text.find('\r') != std::string_view::npos) return false;
    out->clear();
    for (char c : text) {
        // Each LF gets a CR before it, so "a\nb" becomes "a\r\nb".
        if (c == '\n') *out += '\r';
        *out += c;
    }
    return true;
}

// Compares the raw bytes of busValid and bridges only; other fields of SystemTopology do not
// count.
bool sameTopology(const SystemTopology& a, const SystemTopology& b) {
    return std::memcmp(a.busValid, b.busValid, sizeof(a.busValid)) == 0 &&
           std::memcmp(a.bridges, b.bridges, sizeof(a.bridges)) == 0;
}

bool sameExpress(const ExpressDescription& a, const ExpressDescription& b) {
    return a.outcome == b.outcome && a.vendor == b.vendor && a.model == b.model &&
           a.addressInfo == b.addressInfo && a.log == b.log;
}

}  // namespace

std::string fuzzSystemDescription(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = asText(data, size);
    std::vector<std::string> log;
    const SystemTopology t =
        parseSystemDescription(text, [&](const std::string& line) { log.push_back(line); });
    for (const std::string& line : log) {
        // rfind at position 0 is a prefix test: each log line must begin with "parseSystemFile".
        if (line.rfind("parseSystemFile", 0) != 0) return "log line without its prefix: " + line;
    }
    for (const TriggerBridgeEntry& b : t.bridges) {
        for (std::uint32_t mask : b.lineMap) {
            if (mask > 0xFF) return "line map names a line outside 0 to 7";
        }
    }
    // A CRLF file reads exactly like its LF twin.
    std::string crlf;
    if (withCrLf(text, &crlf)) {
        std::vector<std::string> crlfLog;
        const SystemTopology u =
            parseSystemDescription(crlf, [&](const std::string& line) { crlfLog.push_back(line); });
        // The CRLF parse must give both the same tables and the same log lines, in the same order.
        if (!sameTopology(t, u) || log != crlfLog) return "CRLF text parses differently";
    }
    return {};
}

std::string fuzzExpressDescription(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = asText(data, size);
    const ExpressDescription d = parseExpressSystemDescription(text);
    using Outcome = ExpressDescription::Outcome;
    // The values are copied into fixed fields of the record: the limits are what
    // keeps them inside.
    if (d.vendor && d.vendor->size() > 23) return "vendor longer than 23 characters kept";
    if (d.model && d.model->size() > 23) return "model longer than 23 characters kept";
    if (d.addressInfo && d.addressInfo->size() > 259) return "address info longer than 259 kept";
    // addressInfo must be set exactly when the outcome is Found.
    if ((d.outcome == Outcome::Found) != d.addressInfo.has_value())
        return "address info present without Found, or Found without it";
    // Every outcome, Found or not, must leave at least one log message.
    if (d.log.empty()) return "no log message";
    std::string crlf;
    if (withCrLf(text, &crlf) && !sameExpress(d, parseExpressSystemDescription(crlf)))
        return "CRLF text parses differently";
    return {};
}

std::string fuzzStateImage(const std::uint8_t* data, std::size_t size) {
    // A heap object of exactly the image's size, so any read past it is seen.
    auto s = std::make_unique<TriggerManagerState>();
    // An input shorter than kStateSize leaves the rest zero; a longer one is cut at kStateSize.
    std::memset(s.get(), 0, kStateSize);
    std::memcpy(s.get(), data, size < kStateSize ? size : kStateSize);
    // An image the check rejects is not used, so nothing more is tested for it.
    if (!isStateWellFormed(*s)) return {};

    // An image that passes is used without further tests: every index it holds
    // must land inside its table and every text must end inside its field.
    std::size_t touched = 0;
    for (const SessionSlot& session : s->sessions) {
        if (session.inUse == 0) continue;
        if (session.client < 0 || session.client >= kClientCount)
            return "open session with client " + std::to_string(session.client) + " accepted";
        if (s->clients[session.client].label[0] == '\0')
            return "open session of an empty client slot accepted";
        // strlen reads each label up to its terminator. The lengths are summed into touched so
        // that these reads feed a result.
        touched += std::strlen(s->clients[session.client].label);
    }
    for (const TriggerBusEntry& bus : s->buses) {
        for (const TriggerLineEntry& line : bus.lines) {
            if (line.reserved != 0) {
                if (line.owner < 0 || line.owner >= kClientCount)
                    return "reserved line with owner " + std::to_string(line.owner) + " accepted";
                // The next client registered in that slot would inherit the line.
                if (s->clients[line.owner].label[0] == '\0')
                    return "reserved line of an empty client slot accepted";
                touched += std::strlen(s->clients[line.owner].label);
            }
            if (line.routed != 0) {
                // A route source must index inside both tables. Reading its routed field then
                // touches that entry.
                if (line.routeSourceBus < 0 || line.routeSourceBus >= kBusCount ||
                    line.routeSourceLine < 0 || line.routeSourceLine >= kLinesPerBus)
                    return "route source outside the tables accepted";
                touched += s->buses[line.routeSourceBus].lines[line.routeSourceLine].routed;
            }
        }
    }
    // Every client label and the four system module texts are read as well, whether any session or
    // line refers to them or not.
    for (const ClientSlot& c : s->clients) touched += std::strlen(c.label);
    touched += std::strlen(s->systemModuleVendor) + std::strlen(s->systemModuleModel) +
               std::strlen(s->systemModuleLibrary) + std::strlen(s->systemModuleAddressInfo);
    // Checking the image again gives the same answer.
    if (!isStateWellFormed(*s)) return "second check disagrees";
    // touched is compared only so the reads above feed the returned value; a sum of (size_t)-1 is
    // not expected.
    return touched == static_cast<std::size_t>(-1) ? "unreachable" : std::string();
}

std::string fuzzHardwareId(const std::uint8_t* data, std::size_t size) {
    const std::string text(asText(data, size));
    pci::HardwareIdFields f;
    // -7 marks a field the parser has not written. After n converted fields, fields n to 3 must
    // still hold it. For example, n = 2 sets vendorId and deviceId, so subsystemId and
    // subsystemVendorId must stay -7.
    f.vendorId = f.deviceId = f.subsystemId = f.subsystemVendorId = -7;
    const int n = pci::parseHardwareId(text, &f);
    if (n < 0 || n > 4) return "field count " + std::to_string(n);
    const std::int32_t fields[] = {f.vendorId, f.deviceId, f.subsystemId, f.subsystemVendorId};
    for (int i = n; i < 4; ++i) {
        if (fields[i] != -7) return "field " + std::to_string(i) + " changed but not converted";
    }
    return {};
}

std::string fuzzLocation(const std::uint8_t* data, std::size_t size) {
    const std::string text(asText(data, size));
    pci::LocationFields f;
    f.bus = f.device = f.function = -7;
    const int n = pci::parseLocation(text, &f);
    if (n < 0 || n > 3) return "field count " + std::to_string(n);
    const std::int32_t fields[] = {f.bus, f.device, f.function};
    for (int i = n; i < 3; ++i) {
        if (fields[i] != -7) return "field " + std::to_string(i) + " changed but not converted";
    }

    // A device address that parses comes back from its formats unchanged.
    if (const auto a = pci::parsePciAddress(text)) {
        if (a->device > 0x1f || a->function > 7) return "device or function out of range";
        const std::string again = pci::formatPciAddress(*a);
        const auto b = pci::parsePciAddress(again);
        if (!b || b->domain != a->domain || b->bus != a->bus || b->device != a->device ||
            b->function != a->function)
            return "address does not survive its format: " + again;
        pci::LocationFields g;
        if (pci::parseLocation(pci::formatLocation(*a), &g) != 3 ||
            g.bus != static_cast<std::int32_t>(a->bus) ||
            g.device != static_cast<std::int32_t>(a->device) ||
            g.function != static_cast<std::int32_t>(a->function))
            return "location text does not read back";
    }
    return {};
}

std::string fuzzInstanceId(const std::uint8_t* data, std::size_t size) {
    const std::string text(asText(data, size));
    std::int32_t vendor = -7, device = -7;
    const int n = pci::parseInstanceId(text, &vendor, &device);
    if (n < 0 || n > 2) return "field count " + std::to_string(n);
    // n counts converted values in order, so with n = 1 only vendor may differ from -7.
    if (n < 1 && vendor != -7) return "vendor changed but not converted";
    if (n < 2 && device != -7) return "device changed but not converted";
    // "%04x" reads at most four characters, a sign included: -FFF to FFFF.
    if (n >= 1 && (vendor < -0xFFF || vendor > 0xFFFF)) return "vendor wider than four digits";
    if (n >= 2 && (device < -0xFFF || device > 0xFFFF)) return "device wider than four digits";
    return {};
}

const std::vector<FuzzTarget>& fuzzTargets() {
    // Each name is what the driver compares with TALVERN_FUZZ_TARGET and what the replay tests
    // look up. Given a duplicate name, the driver takes the first match and the replay loop the
    // last.
    static const std::vector<FuzzTarget> targets = {
        {"pxisys", &fuzzSystemDescription},     {"pxiesys", &fuzzExpressDescription},
        {"state_image", &fuzzStateImage},        {"pci_hardware_id", &fuzzHardwareId},
        {"pci_location", &fuzzLocation},         {"pci_instance_id", &fuzzInstanceId},
    };
    return targets;
}

}  // namespace talvern::fuzz
