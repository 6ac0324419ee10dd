// The device tree read from sysfs, presented the way the Windows device tree
// presents it (see the PCI device tree section of ARCHITECTURE.md): hardware
// IDs from the ID files, location from the address, instance ID = hardware ID
// + "\" + address, children = the PCI-address subdirectories of the device's
// directory in ascending order.
//
// A set opens the devices directory once and reaches every device relative to
// it (through its link, no path resolution of our own). Each device's
// directory is listed at most once and its ID files are read at most once per
// set; the answers are kept in the set. Every open is non-blocking and only
// regular files are read, into a buffer on the stack.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_tree.h"
#include "paths.h"
#include "pci_ids.h"

namespace talvern::pci {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// A file descriptor, closed when replaced or destroyed; errno survives the close.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// Reads the first line of the regular file `name` in `dir` into `buffer`
// (without its line end, NUL-terminated) and returns its length; -1 with errno
// set when the file is missing, not a regular file, unreadable or empty, or
// its first line does not fit the buffer.
template <std::size_t N>
long readFirstLine(int dir, const char* name, std::array<char, N>& buffer) {
    Descriptor fd(::openat(dir, name, kFileFlags));
    if (fd.get() < 0) return -1;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = ENOENT;
        return -1;
    }
    std::size_t used = 0;
    while (used < N - 1) {
        const ssize_t n = ::read(fd.get(), buffer.data() + used, N - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        const bool lineEnd = std::memchr(buffer.data() + used, '\n', static_cast<std::size_t>(n)) != nullptr;
        used += static_cast<std::size_t>(n);
        if (lineEnd) break;
    }
    if (used == 0) {
        errno = ENOENT;  // no line at all
        return -1;
    }
    char* end = static_cast<char*>(std::memchr(buffer.data(), '\n', used));
    if (end == nullptr) {
        if (used == N - 1) {
            errno = EOVERFLOW;
            return -1;
        }
        end = buffer.data() + used;
    }
    *end = '\0';
    return end - buffer.data();
}

// A sysfs attribute holding one hex number ("0x12d8\n").
bool readHexFile(int dir, const char* name, std::uint32_t* value) {
    std::array<char, 128> text;
    if (readFirstLine(dir, name, text) < 0) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.data(), &end, 16);
    if (end == text.data() || errno == ERANGE) {
        errno = EINVAL;
        return false;
    }
    if (v > 0xFFFFFFFFull) return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

bool fits(std::string&& text, std::string* out) {
    if (text.size() > kMaxTextLength) {
        errno = EOVERFLOW;
        return false;
    }
    *out = std::move(text);
    return true;
}

// The ID files, in the order formatHardwareId takes them.
constexpr const char* kIdFiles[] = {"vendor", "device", "subsystem_vendor", "subsystem_device", "revision"};
constexpr int kVendor = 0, kDevice = 1;

struct Node {
    std::string path;  // relative to the devices directory: "ADDR" or "ADDR/CHILD/..."
    PciAddress address;
    // Read once per set, on first use.
    bool idsRead = false;
    std::array<bool, 5> idOk{};
    std::array<std::uint32_t, 5> ids{};
    std::array<int, 5> idError{};
    bool childrenListed = false;
    std::optional<DevNode> child;  // the first child, once listed
};

class SysfsSet final : public DeviceSet {
  public:
    SysfsSet(int devices, std::vector<Node> members)
        : devices_(devices), nodes_(std::move(members)), memberCount_(nodes_.size()) {}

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
        std::string value;
        switch (property) {
            case TextProperty::Description: {
                const int dir = directoryOf(index);
                std::array<char, 2 * (kMaxTextLength + 1)> label;
                const long length = dir < 0 ? -1 : readFirstLine(dir, "label", label);
                if (length >= 0) {
                    value.assign(label.data(), static_cast<std::size_t>(length));
                    break;
                }
                if (length < 0 && errno == EOVERFLOW) return false;  // a label too long to return
                const Node& node = ids(index);
                if (!node.idOk[kVendor] || !node.idOk[kDevice]) {
                    errno = node.idError[node.idOk[kVendor] ? kDevice : kVendor];
                    return false;
                }
                char buffer[48];
                std::snprintf(buffer, sizeof(buffer), "PCI device %04X:%04X", node.ids[kVendor],
                              node.ids[kDevice]);
                value = buffer;
                break;
            }
            case TextProperty::HardwareIds:
                if (!hardwareIdOf(index, &value)) return false;
                break;
            case TextProperty::LocationInfo:
                value = formatLocation(nodes_[index].address);
                break;
            case TextProperty::Children: {
                const std::optional<DevNode> child = firstChildOf(index);
                if (!child) {
                    errno = ENOENT;
                    return false;
                }
                // A multi-string narrowed to a C string is its first entry.
                if (!instanceIdOf(*child, &value)) return false;
                break;
            }
        }
        return fits(std::move(value), text);
    }

    bool firstChild(DevNode node, DevNode* child) override {
        if (node >= nodes_.size()) return false;
        const std::optional<DevNode> first = firstChildOf(node);
        if (!first) {
            errno = ENOENT;
            return false;
        }
        *child = *first;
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
        return instanceIdOf(node, &value) && fits(std::move(value), id);
    }

  private:
    // The directory of `node`, opened through the devices directory; the last
    // one opened stays open, as a scan reads one device after the other.
    int directoryOf(DevNode node) {
        if (openNode_ != node || openDirectory_.get() < 0) {
            openDirectory_.reset(::openat(devices_.get(), nodes_[node].path.c_str(), kDirectoryFlags));
            openNode_ = node;
        }
        return openDirectory_.get();
    }

    const Node& ids(DevNode node) {
        if (!nodes_[node].idsRead) {
            const int dir = directoryOf(node);
            const int dirError = errno;
            Node& n = nodes_[node];
            n.idsRead = true;
            for (std::size_t i = 0; i < n.ids.size(); ++i) {
                n.idOk[i] = dir >= 0 && readHexFile(dir, kIdFiles[i], &n.ids[i]);
                n.idError[i] = n.idOk[i] ? 0 : (dir >= 0 ? errno : dirError);
            }
        }
        return nodes_[node];
    }

    bool hardwareIdOf(DevNode node, std::string* text) {
        const Node& n = ids(node);
        for (std::size_t i = 0; i < n.ids.size(); ++i) {
            if (!n.idOk[i]) {
                errno = n.idError[i];
                return false;
            }
        }
        *text = formatHardwareId(n.ids[0], n.ids[1], n.ids[2], n.ids[3], n.ids[4]);
        return true;
    }

    bool instanceIdOf(DevNode node, std::string* text) {
        if (!hardwareIdOf(node, text)) return false;
        *text += '\\';
        *text += formatPciAddress(nodes_[node].address);  // short enough to need no allocation
        return true;
    }

    // Lists the directory of `node` once: its first PCI-address subdirectory
    // (in name order) becomes a node of its own.
    std::optional<DevNode> firstChildOf(DevNode node) {
        if (nodes_[node].childrenListed) return nodes_[node].child;
        nodes_[node].childrenListed = true;
        const int dir = directoryOf(node);
        if (dir < 0) return std::nullopt;
        const int listed = ::dup(dir);
        if (listed < 0) return std::nullopt;
        DIR* list = ::fdopendir(listed);
        if (list == nullptr) {
            ::close(listed);
            return std::nullopt;
        }
        ::rewinddir(list);  // the duplicate shares the position of earlier listings
        std::string first;
        PciAddress firstAddress;
        for (const dirent* e; (e = ::readdir(list)) != nullptr;) {
            const std::string_view name(e->d_name);
            if (name.size() != 12 || (!first.empty() && name >= first)) continue;
            const auto address = parsePciAddress(std::string(name));
            if (!address) continue;
            bool isDirectory = e->d_type == DT_DIR;
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat st;
                isDirectory = ::fstatat(dir, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            if (!isDirectory) continue;
            first = name;
            firstAddress = *address;
        }
        ::closedir(list);
        if (first.empty()) return std::nullopt;
        Node child;
        child.path = nodes_[node].path + "/" + first;
        child.address = firstAddress;
        nodes_.push_back(std::move(child));
        nodes_[node].child = static_cast<DevNode>(nodes_.size() - 1);
        return nodes_[node].child;
    }

    Descriptor devices_;
    // Members first, then the children found by listing.
    std::vector<Node> nodes_;
    std::size_t memberCount_;
    Descriptor openDirectory_;
    DevNode openNode_ = 0;
};

class SysfsTree final : public DeviceTree {
  public:
    std::unique_ptr<DeviceSet> openPciDevices(std::uint32_t) override {
        const std::string path = platform::fixedPath(platform::FixedPath::SysfsRoot) + "/bus/pci/devices";
        const int devices = ::open(path.c_str(), kDirectoryFlags);
        if (devices < 0) return nullptr;
        Descriptor owner(devices);
        const int listed = ::dup(devices);
        DIR* list = listed < 0 ? nullptr : ::fdopendir(listed);
        if (list == nullptr) {
            if (listed >= 0) ::close(listed);
            return nullptr;
        }
        std::vector<Node> members;
        for (const dirent* e; (e = ::readdir(list)) != nullptr;) {
            const std::string_view name(e->d_name);
            if (name.size() != 12) continue;
            Node node;
            node.path = name;
            const auto address = parsePciAddress(node.path);
            if (!address) continue;
            // A link that leads nowhere is no device.
            struct stat st;
            if (::fstatat(devices, e->d_name, &st, 0) != 0) continue;
            node.address = *address;
            members.push_back(std::move(node));
        }
        ::closedir(list);
        std::sort(members.begin(), members.end(),
                  [](const Node& a, const Node& b) { return a.path < b.path; });
        return std::make_unique<SysfsSet>(owner.release(), std::move(members));
    }
};

}  // namespace

DeviceTree& systemTree() {
    static SysfsTree tree;
    return tree;
}

}  // namespace talvern::pci
