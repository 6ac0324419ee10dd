// pxictl chassis: asks a chassis driver, loaded at run time like any host
// loads it, how many chassis of a model are present and behind which PCI bus
// each chassis's segments lie.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <talvern/chassis_driver.h>

#include "chassis_models.h"
#include "cli.h"

namespace pxictl {
namespace {

using GetCountFn = PXISA_Chassis_GetCount_Fn;
using GetBusFn = PXISA_Chassis_GetPCIRootBusNumber_Fn;

// One entry per driver library the command can load. The name is both the --driver value and what
// loadSiblingLibrary receives; switchBased decides whether segment 0 is asked and whether the
// model table may be walked.
struct DriverInfo {
    const char* name;
    bool switchBased;
    const char* modelCode;  // the one model of a bridge-based driver
};

// runChassis looks drivers up here by exact name. Only the switch-based row lacks a model code,
// and runChassis never reads modelCode for it, because without --model that driver walks the model
// table instead.
const DriverInfo kDrivers[] = {
    {"TALVERNChDrSw", true, nullptr},
    {"TALVERNCh8s", false, TALVERN_MODEL_TALVERNCh8s},
    {"TALVERNCh", false, TALVERN_MODEL_TALVERNCh},
};

// Segments of a model from the table; models it does not list get every slot.
std::int32_t segmentCountOf(const std::string& model) {
    // Rows are compared in table order, so the first row with a matching part number wins.
    for (const auto& row : talvern::chassis_models::kModelRows) {
        if (model == row.partNumber) return row.segmentCount;
    }
    // An unlisted part number, such as a mistyped --model, still asks four segments per chassis
    // (five with a switch's segment 0).
    return 4;
}

// What a driver answered for one model.
struct ModelAnswer {
    std::string vendor, model;
    std::int32_t count = 0;
    // Per chassis, per segment: the bus number, or -1 when the driver gave none.
    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> chassis;
};

// Asks one model. False when the driver refused the count (printed unless quiet).
bool askModel(const DriverInfo& driver, GetCountFn getCount, GetBusFn getBus, const std::string& vendor,
              const std::string& model, bool quietWhenNone, ModelAnswer* answer) {
    // Vendor and model are stored before the call so the answer names what was asked; on false the
    // caller discards it.
    answer->vendor = vendor;
    answer->model = model;
    const std::int32_t status = getCount(vendor.c_str(), model.c_str(), &answer->count);
    // Any non-zero status counts as a refusal. The table walk passes quietWhenNone so that absent
    // models do not flood stderr.
    if (status != 0) {
        if (!quietWhenNone) {
            std::cerr << "pxictl: " << driver.name << " found no chassis of " << vendor << " "
                      << model << " (PXISA_Chassis_GetCount returned " << status << ")\n";
        }
        return false;
    }
    // The segment count comes from the part number, not from the driver.
    const std::int32_t segments = segmentCountOf(model);
    // Chassis numbers passed to getBus start at 1. A count of zero or below leaves the chassis
    // list empty and still returns true.
    for (std::int32_t chassis = 1; chassis <= answer->count; ++chassis) {
        // For a four-segment model, a switch-based driver fills segments 0 through 4 (five pairs)
        // and a bridge-based one fills 1 through 4 (four pairs).
        auto& row = answer->chassis.emplace_back();
        // Segment 0 is the switch's own bus; the bridge-based drivers have none.
        for (std::int32_t segment = driver.switchBased ? 0 : 1; segment <= segments; ++segment) {
            std::int32_t bus = 0;
            // A failed lookup stores -1 instead of skipping the segment, so every chassis keeps
            // the full segment list and the printers show "(no bus)" or null in its place.
            if (getBus(vendor.c_str(), model.c_str(), segment, chassis, &bus) != 0) bus = -1;
            row.emplace_back(segment, bus);
        }
    }
    return true;
}

// Prints one line for the model, then one per chassis numbered from 1 in the order asked, with its
// segments joined by commas.
void printText(const ModelAnswer& a) {
    std::cout << a.vendor << " " << a.model << ": " << a.count << " chassis\n";
    for (std::size_t c = 0; c < a.chassis.size(); ++c) {
        std::cout << "  chassis " << c + 1 << ":";
        // sep starts as a single space so the first segment follows the colon, and becomes ", "
        // after it.
        const char* sep = " ";
        for (const auto& [segment, bus] : a.chassis[c]) {
            std::cout << sep << "segment " << segment;
            if (bus >= 0) std::cout << " bus " << bus;
            else std::cout << " (no bus)";
            sep = ", ";
        }
        std::cout << "\n";
    }
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (static_cast<unsigned char>(ch) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", ch);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Writes the JSON by hand with fixed indentation, in the field order the help text gives.
void printJson(const DriverInfo& driver, const std::string& path, const std::vector<ModelAnswer>& answers) {
    std::cout << "{\n  \"driver\": " << jsonString(driver.name) << ",\n  \"library\": " << jsonString(path)
              << ",\n  \"models\": [";
    for (std::size_t m = 0; m < answers.size(); ++m) {
        const ModelAnswer& a = answers[m];
        // A comma goes before every model but the first, so the array never ends with a trailing
        // comma.
        std::cout << (m ? "," : "") << "\n    {\"vendor\": " << jsonString(a.vendor)
                  << ", \"model\": " << jsonString(a.model) << ", \"count\": " << a.count << ", \"chassis\": [";
        for (std::size_t c = 0; c < a.chassis.size(); ++c) {
            std::cout << (c ? ", " : "") << "{\"number\": " << c + 1 << ", \"segments\": [";
            for (std::size_t k = 0; k < a.chassis[c].size(); ++k) {
                const auto& [segment, bus] = a.chassis[c][k];
                std::cout << (k ? ", " : "") << "{\"segment\": " << segment << ", \"bus\": ";
                // The -1 that askModel stores for a missing bus becomes JSON null.
                if (bus >= 0) std::cout << bus;
                else std::cout << "null";
                std::cout << "}";
            }
            std::cout << "]}";
        }
        std::cout << "]}";
    }
    // With no models the array closes on the same line as "models": [, which keeps the document
    // valid.
    std::cout << (answers.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

// Leftover arguments after the flags and options are taken are rejected. The result is 0 when at
// least one chassis was found, 1 otherwise, or usageError's code for bad arguments.
int runChassis(std::vector<std::string> args) {
    std::string driverName = "TALVERNChDrSw", vendor = "TALVERN", model;
    bool present = false, haveModel = false;
    const bool json = takeFlag(args, "--json");
    if (!takeOption(args, "--driver", &driverName, &present))
        return usageError("chassis", "--driver needs a name");
    if (!takeOption(args, "--vendor", &vendor, &present))
        return usageError("chassis", "--vendor needs a name");
    if (!takeOption(args, "--model", &model, &haveModel))
        return usageError("chassis", "--model needs a part number");
    if (!args.empty()) return usageError("chassis", "unexpected argument '" + args.front() + "'");
    // The match is exact and case-sensitive; an unknown name is rejected before any library is
    // loaded.
    const DriverInfo* driver = nullptr;
    for (const auto& d : kDrivers) {
        if (driverName == d.name) driver = &d;
    }
    if (driver == nullptr) {
        return usageError("chassis", "unknown driver '" + driverName +
                                         "' (TALVERNChDrSw, TALVERNCh8s or TALVERNCh)");
    }

    std::string path;
    talvern::platform::DynamicLibrary library = loadSiblingLibrary(driver->name, &path);
    if (!library.isLoaded()) {
        // path is printed here as well as in the success header.
        std::cerr << "pxictl: cannot load " << path << ": " << library.errorText() << "\n";
        return 1;
    }
    // Both entry points must resolve before anything is called; a library with only one of them is
    // refused.
    auto getCount = reinterpret_cast<GetCountFn>(library.symbol("PXISA_Chassis_GetCount"));
    auto getBus = reinterpret_cast<GetBusFn>(library.symbol("PXISA_Chassis_GetPCIRootBusNumber"));
    if (getCount == nullptr || getBus == nullptr) {
        std::cerr << "pxictl: " << path << " lacks the chassis-driver entry points\n";
        return 1;
    }
    // The header is printed only for text, so JSON output stays a single document on stdout.
    if (!json) std::cout << driver->name << " (" << path << ")\n";

    // One model asked (the given one, or a bridge-based driver's own), or every
    // model the switch-based driver knows, listing only those present.
    std::vector<ModelAnswer> answers;
    int found = 0;
    // A bridge-based driver serves one model, so without --model it is asked for its own model
    // code. The table walk is only for the switch-based driver.
    const bool oneModel = haveModel || !driver->switchBased;
    if (oneModel) {
        ModelAnswer a;
        // Not quiet: when a single model is asked, a refusal is explained on stderr.
        if (askModel(*driver, getCount, getBus, vendor, haveModel ? model : driver->modelCode, false, &a)) {
            found = a.count;
            answers.push_back(std::move(a));
        }
    } else {
        for (const auto& row : talvern::chassis_models::kModelRows) {
            ModelAnswer a;
            // Refusals and zero counts are both dropped, so only models with chassis present are
            // listed, and found sums their counts.
            if (askModel(*driver, getCount, getBus, vendor, row.partNumber, true, &a) && a.count > 0) {
                found += a.count;
                answers.push_back(std::move(a));
            }
        }
    }
    if (json) {
        printJson(*driver, path, answers);
    } else {
        for (const auto& a : answers) printText(a);
    }
    // For a single model, a refusal was already reported by askModel; a single model answering
    // zero chassis exits 1 without a message.
    if (found == 0 && !oneModel) {
        std::cerr << "pxictl: " << driver->name << " found no chassis of vendor " << vendor << "\n";
    }
    return found > 0 ? 0 : 1;
}

// As a namespace-scope object, this registers the command during static initialization with its
// name, usage line, summary, help text and handler.
const CommandRegistration chassisCommand({
    "chassis",
    "chassis [--driver NAME] [--vendor V] [--model M] [--json]",
    "Find chassis on the PCI bus and print each one's bus numbers.",
    "Loads the chassis driver NAME from pxictl's directory and asks it, as a PXI\n"
    "resource manager does, how many chassis of vendor V and model M are present\n"
    "(PXISA_Chassis_GetCount), then the PCI bus number of every segment of each\n"
    "(PXISA_Chassis_GetPCIRootBusNumber): the bus behind each PCIe-to-PCI bridge,\n"
    "and for the switch-based driver also the switch's bus (segment 0).\n"
    "\n"
    "  --driver NAME  TALVERNChDrSw (default; switch-based chassis),\n"
    "                 TALVERNCh8s (the 18-slot model) or TALVERNCh (the two-bridge model)\n"
    "  --vendor V     vendor name as the driver expects it (default TALVERN)\n"
    "  --model M      part number; by default every model the driver serves\n"
    "  --json         the same as JSON: {\"driver\", \"library\", \"models\": [{\"vendor\",\n"
    "                 \"model\", \"count\", \"chassis\": [{\"number\", \"segments\":\n"
    "                 [{\"segment\", \"bus\" (null when the driver gave none)}]}]}]}\n"
    "\n"
    "With --root DIR the Linux build reads the PCI tree from DIR/sys (see\n"
    "sim/fake_pci) and logs under DIR. Exits 1 when no chassis is found.\n",
    runChassis,
});

}  // namespace
}  // namespace pxictl
