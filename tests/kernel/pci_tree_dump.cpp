// pci_tree_dump: prints what the Linux PCI device tree layer reports for every
// device, one line each, for the kernel test to compare with what a real
// kernel's sysfs says (tests/kernel/run_i2c_stub.sh). Fields, '|'-separated:
//   instance ID | hardware ID | location | description | bus number |
//   first child's instance ID (from the Children property) |
//   first child's instance ID (firstChild + instanceId) | first child's bus number
// "-" stands for a property the layer does not give.
#include <cstdio>
#include <string>

#include "device_tree.h"

using namespace talvern::pci;

int main() {
    std::unique_ptr<DeviceSet> set = systemTree().openPciDevices(kPresent | kAllClasses);
    if (!set) {
        std::fprintf(stderr, "pci_tree_dump: cannot open the PCI devices\n");
        return 1;
    }
    int count = 0;
    DevNode node = 0;
    for (std::uint32_t index = 0; set->member(index, &node); ++index, ++count) {
        auto text = [&](TextProperty p) {
            std::string value;
            return set->readText(index, p, &value) ? value : std::string("-");
        };
        std::string instance = "-", childInstance = "-", childBus = "-", bus = "-";
        set->instanceId(node, &instance);
        std::uint32_t number = 0;
        if (set->busNumber(node, &number)) bus = std::to_string(number);
        DevNode child = 0;
        if (set->firstChild(node, &child)) {
            set->instanceId(child, &childInstance);
            if (set->busNumber(child, &number)) childBus = std::to_string(number);
        }
        std::printf("%s|%s|%s|%s|%s|%s|%s|%s\n", instance.c_str(), text(TextProperty::HardwareIds).c_str(),
                    text(TextProperty::LocationInfo).c_str(), text(TextProperty::Description).c_str(),
                    bus.c_str(), text(TextProperty::Children).c_str(), childInstance.c_str(),
                    childBus.c_str());
    }
    return count > 0 ? 0 : 1;
}
