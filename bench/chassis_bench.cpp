// Cost of PXISA_Chassis_GetCount of each chassis driver on generated sysfs
// trees of 50, 500 and 5,000 devices, beside the floor: a plain enumeration
// that lists the devices and reads the attributes that driver uses, once each.
//
// The drivers are the built shared libraries, loaded as a host loads them; each
// tree lives in a sandbox root of its own (TALVERN_ROOT). Linux only: the
// Windows drivers read SetupAPI, not sysfs.
//
// Run: build/linux/bin/chassis_bench   (scripts/bench runs it with repetitions)
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "floor_table.h"
#include "paths.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSizes[] = {50, 500, 5000};

// ---------------------------------------------------------------------------
// Tree generator: the layout sim/fake_pci/make_tree.py writes (real nested
// device directories under sys/devices, relative links in sys/bus/pci/devices).

struct Device {
    std::string address;  // DDDD:BB:DD.F
    unsigned vendor, device, subVendor, subDevice;
    std::string label;  // empty: no label file
    int parent;         // index into the list, -1 for a root device
};

std::string address(unsigned bus, unsigned dev, unsigned fn) {
    char text[32];
    std::snprintf(text, sizeof(text), "0000:%02x:%02x.%x", bus, dev, fn);
    return text;
}

// Subsystem identifiers of a model table row, from the table itself.
std::pair<unsigned, unsigned> modelIds(const std::string& part) {
    std::ifstream in(std::string(TALVERN_SOURCE_DIR) + "/chassis_switch/chassis_models.csv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(part + ",", 0) != 0) continue;
        unsigned sv = 0, sd = 0;
        if (std::sscanf(line.c_str() + part.size() + 1, "%x,%x", &sv, &sd) == 2) return {sv, sd};
    }
    throw std::runtime_error("model " + part + " not in the model table");
}

// `total` devices: a host bridge, one switch-based chassis (upstream port, two
// downstream ports with a PCIe-to-PCI bridge each), and root ports carrying
// up to 32 ordinary cards each.
std::vector<Device> makeDevices(int total) {
    const auto [sv, sd] = modelIds("90000102");
    std::vector<Device> d;
    d.push_back({address(0, 0, 0), 0xf00d, 0x0100, 0, 0, "Host bridge", -1});
    d.push_back({address(0, 0x1c, 0), 0xf00d, 0x0101, 0, 0, "Root port", -1});
    const int port = static_cast<int>(d.size()) - 1;
    d.push_back({address(0xf0, 0, 0), 0xf00d, 0x8724, sv, sd, "Chassis switch upstream port", port});
    const int up = static_cast<int>(d.size()) - 1;
    for (unsigned k = 0; k < 2; ++k) {
        d.push_back({address(0xf1, k, 0), 0xf00d, 0x8724, sv, sd, "", up});
        const int down = static_cast<int>(d.size()) - 1;
        d.push_back({address(0xf2 + 2 * k, 0, 0), 0x12d8, 0xe112, 0, 0, "PCIe-to-PCI bridge", down});
    }
    unsigned rootIndex = 0;
    while (static_cast<int>(d.size()) < total) {
        // Root ports 0000:00:01.0 .. 0000:00:1b.7, each with a bus of its own.
        const unsigned bus = rootIndex + 1;
        d.push_back({address(0, 1 + rootIndex / 8, rootIndex % 8), 0xf00d, 0x0101, 0xf00d, 1, "", -1});
        const int root = static_cast<int>(d.size()) - 1;
        ++rootIndex;
        for (unsigned slot = 0; slot < 32 && static_cast<int>(d.size()) < total; ++slot)
            d.push_back({address(bus, slot, 0), 0xf00d, 0x0300 + slot, 0xf00d, slot, "", root});
    }
    return d;
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void writeTree(const std::vector<Device>& devices, const fs::path& root) {
    const fs::path sys = root / "sys";
    const fs::path links = sys / "bus" / "pci" / "devices";
    fs::create_directories(links);
    std::vector<fs::path> paths;
    for (const Device& dev : devices) {
        const fs::path base = dev.parent < 0 ? sys / "devices" / ("pci" + dev.address.substr(0, 7))
                                             : paths[static_cast<std::size_t>(dev.parent)];
        const fs::path path = base / dev.address;
        fs::create_directories(path);
        paths.push_back(path);
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%04x\n", dev.vendor);
        writeText(path / "vendor", hex);
        std::snprintf(hex, sizeof(hex), "0x%04x\n", dev.device);
        writeText(path / "device", hex);
        std::snprintf(hex, sizeof(hex), "0x%04x\n", dev.subVendor);
        writeText(path / "subsystem_vendor", hex);
        std::snprintf(hex, sizeof(hex), "0x%04x\n", dev.subDevice);
        writeText(path / "subsystem_device", hex);
        writeText(path / "revision", "0x00\n");
        if (!dev.label.empty()) writeText(path / "label", dev.label + "\n");
        fs::create_symlink(fs::relative(path, links), links / dev.address);
    }
}

// One sandbox root per tree size, made once for the whole run.
struct Trees {
    fs::path base;
    Trees() {
        char pattern[] = "/tmp/talvern-chassis-bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        base = pattern;
        for (int n : kSizes) writeTree(makeDevices(n), base / std::to_string(n));
    }
    ~Trees() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // Makes the tree of `n` devices the one the drivers see, with the lock
    // directory and the bridge-based drivers' log directory (they always log)
    // as a machine has them; the switch-based driver's log stays off.
    void use(int n) const {
        namespace p = talvern::platform;
        talvern::test::setRootOverride((base / std::to_string(n)).string());
        fs::create_directories(p::fixedPath(p::FixedPath::LockDir));
        fs::create_directories(p::fixedPath(p::FixedPath::BridgeDriverLogDir));
    }
};

Trees& trees() {
    static Trees t;
    return t;
}

// ---------------------------------------------------------------------------
// The drivers, loaded from beside this program.

using GetCountFn = std::int32_t (*)(const char*, const char*, std::int32_t*);

struct Driver {
    const char* library;
    const char* vendor;
    const char* model;
    bool readsLabelsAndChildren;  // the switch-based driver also reads the label and lists children
};

constexpr Driver kDrivers[] = {
    {"TALVERNChDrSw", "TALVERN", "90000102", true},
    {"TALVERNCh8s", "TALVERN", "90000111", false},
    {"TALVERNCh", "TALVERN", "90000112", false},
};

GetCountFn loadGetCount(const char* library) {
    const std::string path = talvern::test::sharedLibraryPath(library);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("cannot load ") + dlerror());
    auto fn = reinterpret_cast<GetCountFn>(dlsym(handle, "PXISA_Chassis_GetCount"));
    if (fn == nullptr) throw std::runtime_error(path + ": no PXISA_Chassis_GetCount");
    return fn;  // stays loaded for the run
}

void BM_GetCount(benchmark::State& state, const Driver& driver) {
    trees().use(static_cast<int>(state.range(0)));
    const GetCountFn getCount = loadGetCount(driver.library);
    std::int32_t status = 0, count = 0;
    const std::uint64_t allocations = talvern::bench::allocationCount.load();
    for (auto _ : state) {
        count = 0;
        status = getCount(driver.vendor, driver.model, &count);
        benchmark::DoNotOptimize(count);
    }
    state.counters["allocs_per_device"] =
        static_cast<double>(talvern::bench::allocationCount.load() - allocations) /
        static_cast<double>(state.iterations()) / static_cast<double>(state.range(0));
    state.counters["status"] = status;
    state.counters["count"] = count;
    state.counters["devices"] = static_cast<double>(state.range(0));
}

// ---------------------------------------------------------------------------
// The floor: list the devices once and read each attribute the driver needs
// once, with plain system calls into a stack buffer.

bool readSmall(int dir, const char* name, char* buffer, std::size_t size) {
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, buffer, size);
    close(fd);
    return n > 0;
}

std::size_t plainEnumeration(bool labelsAndChildren) {
    std::size_t seen = 0;
    const std::string root = std::string(getenv("TALVERN_ROOT")) + "/sys/bus/pci/devices";
    const int top = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return 0;
    DIR* list = fdopendir(dup(top));
    char buffer[256];
    static const char* const kIds[] = {"vendor", "device", "subsystem_vendor", "subsystem_device",
                                       "revision"};
    for (dirent* e; (e = readdir(list)) != nullptr;) {
        if (e->d_name[0] == '.') continue;
        const int dir = openat(top, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        for (const char* id : kIds) seen += readSmall(dir, id, buffer, sizeof(buffer));
        if (labelsAndChildren) {
            seen += readSmall(dir, "label", buffer, sizeof(buffer));
            DIR* children = fdopendir(dup(dir));
            if (children != nullptr) {
                for (dirent* c; (c = readdir(children)) != nullptr;) seen += c->d_type == DT_DIR;
                closedir(children);
            }
        }
        close(dir);
    }
    closedir(list);
    close(top);
    return seen;
}

void BM_PlainEnumeration(benchmark::State& state, bool labelsAndChildren) {
    trees().use(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(plainEnumeration(labelsAndChildren));
    state.counters["devices"] = static_cast<double>(state.range(0));
}

void registerAll() {
    for (const Driver& driver : kDrivers) {
        const std::string floorName = driver.readsLabelsAndChildren ? "Plain/ids+label+children"
                                                                   : "Plain/ids";
        const std::string product = std::string("GetCount/") + driver.library;
        benchmark::RegisterBenchmark(product.c_str(), BM_GetCount, driver)
            ->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
        // The goal holds for the largest tree; the smaller ones show the fixed cost.
        for (int n : kSizes) {
            talvern::bench::addFloorRow({product + " " + std::to_string(n) + " devices",
                                         product + "/" + std::to_string(n),
                                         floorName + "/" + std::to_string(n), n == 5000 ? 1.5 : 0.0,
                                         "allocs_per_device"});
        }
        // Linear growth: from 500 to 5000 devices the driver's time may grow at
        // most 10% more than the plain enumeration's own time grows on this
        // file system (which is not quite linear itself).
        talvern::bench::addFloorRow({product + " growth 500 -> 5000 devices (x), vs the floor's growth",
                                     product + "/5000", floorName + "/5000", 1.1, "", product + "/500",
                                     floorName + "/500"});
    }
    for (bool full : {true, false}) {
        const std::string name = full ? "Plain/ids+label+children" : "Plain/ids";
        benchmark::RegisterBenchmark(name.c_str(), BM_PlainEnumeration, full)
            ->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    trees();  // build the trees before any timing
    registerAll();
    return talvern::bench::runWithFloorTable(argc, argv);
}
