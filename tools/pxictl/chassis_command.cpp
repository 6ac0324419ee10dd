// pxictl chassis: asks a chassis driver, loaded at run time like any host
// loads it, how many chassis of a model are present and behind which PCI bus
// each chassis's segments lie.
#include <iostream>
#include <string>
#include <vector>

#include "chassis_models.h"
#include "cli.h"

namespace pxictl {
namespace {

using GetCountFn = std::int32_t (*)(const char*, const char*, std::int32_t*);
using GetBusFn = std::int32_t (*)(const char*, const char*, std::int32_t, std::int32_t,
                                  std::int32_t*);

struct DriverInfo {
    const char* name;
    bool switchBased;
    const char* modelCode;  // the one model of a bridge-based driver
};

const DriverInfo kDrivers[] = {
    {"TALVERNChDrSw", true, nullptr},
    {"TALVERNCh8s", false, TALVERN_MODEL_TALVERNCh8s},
    {"TALVERNCh", false, TALVERN_MODEL_TALVERNCh},
};

// Segments of a model from the table; models it does not list get every slot.
std::int32_t segmentCountOf(const std::string& model) {
    for (const auto& row : talvern::chassis_models::kModelRows) {
        if (model == row.partNumber) return row.segmentCount;
    }
    return 4;
}

// Asks one model; prints its chassis. Returns the number found, or -1 when the
// driver refused the count.
int showModel(const DriverInfo& driver, GetCountFn getCount, GetBusFn getBus,
              const std::string& vendor, const std::string& model, bool quietWhenNone) {
    std::int32_t count = 0;
    const std::int32_t status = getCount(vendor.c_str(), model.c_str(), &count);
    if (status != 0) {
        if (!quietWhenNone) {
            std::cerr << "pxictl: " << driver.name << " found no chassis of " << vendor << " "
                      << model << " (PXISA_Chassis_GetCount returned " << status << ")\n";
        }
        return -1;
    }
    if (count == 0 && quietWhenNone) return 0;
    std::cout << vendor << " " << model << ": " << count << " chassis\n";
    const std::int32_t segments = segmentCountOf(model);
    for (std::int32_t chassis = 1; chassis <= count; ++chassis) {
        std::cout << "  chassis " << chassis << ":";
        const char* sep = " ";
        // Segment 0 is the switch's own bus; the bridge-based drivers have none.
        for (std::int32_t segment = driver.switchBased ? 0 : 1; segment <= segments; ++segment) {
            std::int32_t bus = 0;
            std::cout << sep << "segment " << segment;
            if (getBus(vendor.c_str(), model.c_str(), segment, chassis, &bus) == 0) {
                std::cout << " bus " << bus;
            } else {
                std::cout << " (no bus)";
            }
            sep = ", ";
        }
        std::cout << "\n";
    }
    return count;
}

int runChassis(std::vector<std::string> args) {
    std::string driverName = "TALVERNChDrSw", vendor = "TALVERN", model;
    bool present = false, haveModel = false;
    if (!takeOption(args, "--driver", &driverName, &present))
        return usageError("chassis", "--driver needs a name");
    if (!takeOption(args, "--vendor", &vendor, &present))
        return usageError("chassis", "--vendor needs a name");
    if (!takeOption(args, "--model", &model, &haveModel))
        return usageError("chassis", "--model needs a part number");
    if (!args.empty()) return usageError("chassis", "unexpected argument '" + args.front() + "'");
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
        std::cerr << "pxictl: cannot load " << path << ": " << library.errorText() << "\n";
        return 1;
    }
    auto getCount = reinterpret_cast<GetCountFn>(library.symbol("PXISA_Chassis_GetCount"));
    auto getBus = reinterpret_cast<GetBusFn>(library.symbol("PXISA_Chassis_GetPCIRootBusNumber"));
    if (getCount == nullptr || getBus == nullptr) {
        std::cerr << "pxictl: " << path << " lacks the chassis-driver entry points\n";
        return 1;
    }
    std::cout << driver->name << " (" << path << ")\n";

    if (haveModel) return showModel(*driver, getCount, getBus, vendor, model, false) > 0 ? 0 : 1;
    if (!driver->switchBased)
        return showModel(*driver, getCount, getBus, vendor, driver->modelCode, false) > 0 ? 0 : 1;
    // Every model the switch-based driver knows; each request rescans.
    int found = 0;
    for (const auto& row : talvern::chassis_models::kModelRows) {
        const int n = showModel(*driver, getCount, getBus, vendor, row.partNumber, true);
        if (n > 0) found += n;
    }
    if (found == 0) {
        std::cerr << "pxictl: " << driver->name << " found no chassis of vendor " << vendor << "\n";
        return 1;
    }
    return 0;
}

const CommandRegistration chassisCommand({
    "chassis",
    "chassis [--driver NAME] [--vendor V] [--model M]",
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
    "\n"
    "With --root DIR the Linux build reads the PCI tree from DIR/sys (see\n"
    "sim/fake_pci) and logs under DIR. Exits 1 when no chassis is found.\n",
    runChassis,
});

}  // namespace
}  // namespace pxictl
