/*
 * In-memory device tree for driver tests. Tests build devices with addPci, which fills in the
 * properties the platform would report, and then adjust them through device(). openPciDevices
 * hands out a FixtureSet, which captures the present devices when it is created and reads their
 * fields back through the DeviceSet interface. setActiveTree replaces the tree that activeTree()
 * returns, and failOpen makes a chosen open call fail.
 */
#include "fixture_tree.h"

#include <cerrno>
#include <cstdio>

namespace talvern::pci {

namespace {
// This pointer is not owned. Null means activeTree() falls back to systemTree().
DeviceTree* chosen = nullptr;
}

// Linked into the tests in place of active_tree_system.cpp.
DeviceTree& activeTree() { return chosen != nullptr ? *chosen : systemTree(); }

void setActiveTree(DeviceTree* tree) { chosen = tree; }

DevNode FixtureTree::addPci(const std::string& address, std::uint16_t vendor, std::uint16_t device,
                            std::uint16_t subsystemVendor, std::uint16_t subsystemDevice,
                            std::optional<DevNode> parent, const std::string& description) {
    // An address that does not parse falls back to a default-constructed PciAddress rather than
    // failing.
    const PciAddress a = parsePciAddress(address).value_or(PciAddress{});
    FixtureDevice d;
    d.hardwareIds = formatHardwareId(vendor, device, subsystemVendor, subsystemDevice, 0);
    d.locationInfo = formatLocation(a);
    // The instance ID is the hardware ID, a backslash, then the formatted address.
    d.instanceId = *d.hardwareIds + "\\" + formatPciAddress(a);
    d.busNumber = a.bus;
    if (description.empty()) {
        char buffer[48];
        // Vendor 0x8086 and device 0x1234 give "PCI device 8086:1234", which fits easily in the
        // buffer.
        std::snprintf(buffer, sizeof(buffer), "PCI device %04X:%04X", vendor, device);
        d.description = buffer;
    } else {
        d.description = description;
    }
    // The new device's node is its index in devices_. Growing the vector can invalidate references
    // previously returned by device().
    devices_.push_back(d);
    const DevNode node = static_cast<DevNode>(devices_.size() - 1);
    // at() throws std::out_of_range for a parent node that does not exist yet.
    if (parent) devices_.at(*parent).childNodes.push_back(node);
    return node;
}

// Set indices run over present devices only. Node-based calls reach every device in the tree,
// including absent ones.
class FixtureSet final : public DeviceSet {
  public:
    explicit FixtureSet(FixtureTree& tree) : tree_(tree) {
        // Membership is captured here, so devices added or marked absent later do not change an
        // open set.
        for (DevNode n = 0; n < tree.devices_.size(); ++n) {
            if (tree.devices_[n].present) members_.push_back(n);
        }
    }

    bool member(std::uint32_t index, DevNode* node) override {
        if (index >= members_.size()) {
            // Running past the last member sets errno to ENOENT, which tells the caller the end
            // was reached.
            errno = ENOENT;
            return false;
        }
        *node = members_[index];
        return true;
    }

    bool readText(std::uint32_t index, TextProperty property, std::string* text) override {
        if (index >= members_.size()) return false;
        const FixtureDevice& d = tree_.devices_[members_[index]];
        std::optional<std::string> value;
        switch (property) {
            case TextProperty::Description:
                value = d.description;
                break;
            case TextProperty::HardwareIds:
                value = d.hardwareIds;
                break;
            case TextProperty::LocationInfo:
                value = d.locationInfo;
                break;
            case TextProperty::Children:
                value = d.children;
                // An explicit children string takes priority. Without one, the first child's
                // instance ID is used, and a childless device has no readable Children property.
                if (!value && !d.childNodes.empty())
                    value = tree_.devices_[d.childNodes.front()].instanceId;
                break;
        }
        // A value longer than kMaxTextLength is reported as unreadable, just like an absent one.
        if (!value || value->size() > kMaxTextLength) {
            errno = ENOENT;
            return false;
        }
        // Like a narrowed platform text, it ends at its first zero.
        *text = value->substr(0, value->find('\0'));
        return true;
    }

    bool firstChild(DevNode node, DevNode* child) override {
        // DevNode is a tree index here, not a set index, so no membership check applies.
        if (node >= tree_.devices_.size() || tree_.devices_[node].childNodes.empty()) return false;
        *child = tree_.devices_[node].childNodes.front();
        return true;
    }

    bool busNumber(DevNode node, std::uint32_t* bus) override {
        if (node >= tree_.devices_.size() || !tree_.devices_[node].busNumber) return false;
        *bus = *tree_.devices_[node].busNumber;
        return true;
    }

    bool instanceId(DevNode node, std::string* id) override {
        if (node >= tree_.devices_.size() || !tree_.devices_[node].instanceId) return false;
        *id = *tree_.devices_[node].instanceId;
        return true;
    }

  private:
    FixtureTree& tree_;
    std::vector<DevNode> members_;
};

// The flags argument is ignored. With failOpenAt_ at 0, no open ever fails, because opens_ is
// already 1 at the first check.
std::unique_ptr<DeviceSet> FixtureTree::openPciDevices(std::uint32_t) {
    ++opens_;
    // After failOpen(1) with opens_ at 3, failOpenAt_ is 4, so only the next call returns null
    // with ENODEV.
    if (opens_ == failOpenAt_) {
        errno = ENODEV;
        return nullptr;
    }
    return std::make_unique<FixtureSet>(*this);
}

}  // namespace talvern::pci
