// The device tree read from sysfs, presented the way the Windows device tree
// presents it (see the PCI device tree section of ARCHITECTURE.md): hardware
// IDs from the ID files, location from the address, instance ID = hardware ID
// + "\" + address, children = the PCI-address subdirectories of the device's
// resolved directory in ascending order.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "device_tree.h"
#include "paths.h"
#include "pci_ids.h"

namespace fs = std::filesystem;

namespace talvern::pci {

namespace {

// Reads a sysfs attribute holding one hex number ("0x12d8\n").
bool readHexFile(const fs::path& file, std::uint32_t* value) {
    std::ifstream in(file);
    std::string text;
    if (!in || !std::getline(in, text)) {
        errno = ENOENT;
        return false;
    }
    try {
        std::size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 16);
        if (v > 0xFFFFFFFFul) return false;
        *value = static_cast<std::uint32_t>(v);
        return true;
    } catch (const std::exception&) {
        errno = EINVAL;
        return false;
    }
}

struct Node {
    fs::path dir;  // resolved device directory
    PciAddress address;
};

std::vector<std::pair<std::string, PciAddress>> pciSubdirectories(const fs::path& dir) {
    std::vector<std::pair<std::string, PciAddress>> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto address = parsePciAddress(name);
        if (address && it->is_directory(ec)) found.emplace_back(name, *address);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

bool hardwareIdOf(const Node& node, std::string* text) {
    std::uint32_t vendor = 0, device = 0, subsystemVendor = 0, subsystemDevice = 0, revision = 0;
    if (!readHexFile(node.dir / "vendor", &vendor) || !readHexFile(node.dir / "device", &device) ||
        !readHexFile(node.dir / "subsystem_vendor", &subsystemVendor) ||
        !readHexFile(node.dir / "subsystem_device", &subsystemDevice) ||
        !readHexFile(node.dir / "revision", &revision)) {
        return false;
    }
    *text = formatHardwareId(vendor, device, subsystemVendor, subsystemDevice, revision);
    return true;
}

bool instanceIdOf(const Node& node, std::string* text) {
    std::string hardwareId;
    if (!hardwareIdOf(node, &hardwareId)) return false;
    *text = hardwareId + "\\" + formatPciAddress(node.address);
    return true;
}

bool fits(const std::string& text, std::string* out) {
    if (text.size() > kMaxTextLength) {
        errno = EOVERFLOW;
        return false;
    }
    *out = text;
    return true;
}

class SysfsSet final : public DeviceSet {
  public:
    explicit SysfsSet(std::vector<Node> members)
        : nodes_(std::move(members)), memberCount_(nodes_.size()) {}

    bool member(std::uint32_t index, DevNode* node) override {
        if (index >= memberCount_) {
            errno = ENOENT;
            return false;
        }
        *node = index;
        return true;
    }

    bool readText(std::uint32_t index, TextProperty property, std::string* text) override {
        if (index >= memberCount_) return false;
        const Node& node = nodes_[index];
        std::string value;
        switch (property) {
            case TextProperty::Description: {
                std::ifstream label(node.dir / "label");
                if (label && std::getline(label, value)) break;
                std::uint32_t vendor = 0, device = 0;
                if (!readHexFile(node.dir / "vendor", &vendor) ||
                    !readHexFile(node.dir / "device", &device)) {
                    return false;
                }
                char buffer[48];
                std::snprintf(buffer, sizeof(buffer), "PCI device %04X:%04X", vendor, device);
                value = buffer;
                break;
            }
            case TextProperty::HardwareIds:
                if (!hardwareIdOf(node, &value)) return false;
                break;
            case TextProperty::LocationInfo:
                value = formatLocation(node.address);
                break;
            case TextProperty::Children: {
                const auto children = pciSubdirectories(node.dir);
                if (children.empty()) {
                    errno = ENOENT;
                    return false;
                }
                // A multi-string narrowed to a C string is its first entry.
                if (!instanceIdOf(Node{node.dir / children.front().first, children.front().second},
                                  &value)) {
                    return false;
                }
                break;
            }
        }
        return fits(value, text);
    }

    bool firstChild(DevNode node, DevNode* child) override {
        if (node >= nodes_.size()) return false;
        const auto children = pciSubdirectories(nodes_[node].dir);
        if (children.empty()) {
            errno = ENOENT;
            return false;
        }
        nodes_.push_back(Node{nodes_[node].dir / children.front().first, children.front().second});
        *child = static_cast<DevNode>(nodes_.size() - 1);
        return true;
    }

    bool busNumber(DevNode node, std::uint32_t* bus) override {
        if (node >= nodes_.size()) return false;
        *bus = nodes_[node].address.bus;
        return true;
    }

    bool instanceId(DevNode node, std::string* id) override {
        if (node >= nodes_.size()) return false;
        std::string value;
        return instanceIdOf(nodes_[node], &value) && fits(value, id);
    }

  private:
    // Members first, then the children handed out by firstChild().
    std::vector<Node> nodes_;
    std::size_t memberCount_;
};

class SysfsTree final : public DeviceTree {
  public:
    std::unique_ptr<DeviceSet> openPciDevices(std::uint32_t) override {
        const fs::path devices = fs::path(platform::fixedPath(platform::FixedPath::SysfsRoot)) /
                                 "bus" / "pci" / "devices";
        std::error_code ec;
        fs::directory_iterator it(devices, ec);
        if (ec) {
            errno = ec.value();
            return nullptr;
        }
        std::vector<std::pair<std::string, Node>> found;
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const auto address = parsePciAddress(name);
            if (!address) continue;
            std::error_code resolveError;
            const fs::path dir = fs::canonical(it->path(), resolveError);
            if (resolveError) continue;
            found.emplace_back(name, Node{dir, *address});
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Node> members;
        for (auto& f : found) members.push_back(std::move(f.second));
        return std::make_unique<SysfsSet>(std::move(members));
    }
};

}  // namespace

DeviceTree& systemTree() {
    static SysfsTree tree;
    return tree;
}

}  // namespace talvern::pci
