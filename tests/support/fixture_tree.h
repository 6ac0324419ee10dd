// An in-memory device tree: devices are described in code, so the drivers'
// scans run the same on every platform, and failures that real trees rarely
// show (a property that cannot be read, a bus number out of range, a set that
// cannot be opened) are one assignment away.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device_tree.h"
#include "pci_ids.h"

namespace talvern::pci {

struct FixtureDevice {
    // A property that is absent cannot be read; Children, when absent, is the
    // instance ID of the first child (if any).
    std::optional<std::string> description;
    std::optional<std::string> hardwareIds;
    std::optional<std::string> locationInfo;
    std::optional<std::string> children;
    std::optional<std::string> instanceId;
    std::optional<std::uint32_t> busNumber;
    std::vector<DevNode> childNodes;  // first child first
    bool present = true;              // listed as a member of every set
};

// The test side of activeTree(): `tree` becomes the tree the drivers scan;
// null gives them the system tree again. The caller keeps `tree` alive while it
// is active. Not synchronised; set it before scanning.
void setActiveTree(DeviceTree* tree);

class FixtureTree final : public DeviceTree {
  public:
    // Adds a PCI device at `address` ("DDDD:BB:DD.F") with the properties the
    // platform would show for it, under `parent` when given. Returns its node.
    DevNode addPci(const std::string& address, std::uint16_t vendor, std::uint16_t device,
                   std::uint16_t subsystemVendor = 0, std::uint16_t subsystemDevice = 0,
                   std::optional<DevNode> parent = std::nullopt,
                   const std::string& description = "");

    FixtureDevice& device(DevNode node) { return devices_.at(node); }

    // The opening `n` calls from now (1 = the next) fails.
    void failOpen(int n) { failOpenAt_ = opens_ + n; }
    int opens() const { return opens_; }

    std::unique_ptr<DeviceSet> openPciDevices(std::uint32_t flags) override;

  private:
    friend class FixtureSet;
    std::vector<FixtureDevice> devices_;
    int opens_ = 0;
    int failOpenAt_ = 0;
};

}  // namespace talvern::pci
