// The simulated SMBus device: a register file shared through a file, changed
// only under a machine-wide named lock.
#include "smbus_device.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "files.h"
#include "named_lock.h"
#include "paths.h"
#include "registry.h"

namespace talvern::sim {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'M', 'B', 'D', 'E', 'V', '2'};
constexpr const char* kLockName = "Global\\TALVERN_SimSMBus";

struct DeviceImage {
    char magic[8];
    DeviceState state;
};

std::string besideCache(const char* name) {
    std::string cache = platform::fixedPath(platform::FixedPath::TriggerCache);
    return cache.substr(0, cache.find_last_of("\\/") + 1) + name;
}

// Holds the device's lock for one operation.
class DeviceLock {
  public:
    DeviceLock() {
        platform::LockCreateFailure failure;
        std::uint32_t error = 0;
        lock_ = platform::NamedLock::createOrOpen(kLockName, &failure, &error);
        // A holder that died left a complete file or an older one: both are usable.
        if (lock_) lock_->wait();
    }
    ~DeviceLock() {
        if (lock_) lock_->release();
    }
    bool held() const { return lock_ != nullptr; }

  private:
    std::unique_ptr<platform::NamedLock> lock_;
};

void freshDevice(DeviceState* d, int bridgeCount) {
    *d = DeviceState{};
    d->registers[kBridgeCountRegister] = static_cast<std::uint8_t>(bridgeCount);
}

// The register file is shared like the trigger state (same modes, same checks
// of who may have put it there). A missing file is a fresh device; one that
// cannot be opened, is short or is not a device image is a failure, never
// taken for a fresh device: that would answer with registers the bridges do
// not hold.
bool loadUnlocked(DeviceState* d) {
    const std::string path = devicePath();
    if (!platform::isFile(path) && !platform::isDirectory(path)) {
        freshDevice(d, kDefaultBridgeCount);
        return true;
    }
    std::string refusal;
    platform::File file = platform::File::openShared(path, false, &refusal);
    DeviceImage image{};
    if (!file.isOpen() || file.readAt(&image, sizeof(image), 0) != sizeof(image) ||
        std::memcmp(image.magic, kMagic, sizeof(kMagic)) != 0) {
        return false;
    }
    *d = image.state;
    return true;
}

bool storeUnlocked(const DeviceState& d) {
    DeviceImage image{};
    std::memcpy(image.magic, kMagic, sizeof(kMagic));
    image.state = d;
    std::string refusal;
    platform::File file = platform::File::openShared(devicePath(), true, &refusal);
    return file.isOpen() && file.writeAt(&image, sizeof(image), 0) == sizeof(image);
}

template <typename Change>
bool update(Change change) {
    DeviceLock lock;
    if (!lock.held()) return false;
    DeviceState d;
    if (!loadUnlocked(&d)) return false;
    change(d);
    return storeUnlocked(d);
}

bool validCommand(int command) {
    return command >= 0 && command < kRegisterCount;
}

std::string hexByte(int value) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value & 0xFF);
    return text;
}

void appendJournal(const JournalEntry& e) {
    std::ostringstream line;
    line << (e.isWrite()                     ? "write"
             : e.operation == kOperationRead ? "read"
                                             : "op")
         << " op=" << e.operation << " dev=" << hexByte(e.device) << " reg=" << hexByte(e.command)
         << " arg6=" << e.argument6 << " count=" << e.count
         << " data=" << (e.data < 0 ? "-" : hexByte(e.data)) << " status=" << e.status
         << " model=\"" << e.model << "\" addr=\"" << e.addressInfo << "\"\n";
    const std::string text = line.str();
    std::string refusal;
    platform::File file = platform::File::openShared(journalPath(), true, &refusal);
    const std::int64_t end = file.isOpen() ? file.size() : -1;
    if (end >= 0) file.writeAt(text.data(), text.size(), static_cast<std::uint64_t>(end));
}

}  // namespace

std::string devicePath() {
    return besideCache("talvern_sim_smbus.bin");
}
std::string journalPath() {
    return besideCache("talvern_sim_smbus_journal.txt");
}

bool loadDevice(DeviceState* device) {
    DeviceLock lock;
    return lock.held() && loadUnlocked(device);
}

bool resetDevice(int bridgeCount) {
    {
        // Whatever the file held before, even no device image at all.
        DeviceLock lock;
        DeviceState d;
        freshDevice(&d, bridgeCount);
        if (!lock.held() || !storeUnlocked(d)) return false;
    }
    return clearJournal();
}

bool setRegister(int command, std::uint8_t value) {
    return validCommand(command) && update([&](DeviceState& d) { d.registers[command] = value; });
}

bool setReadFault(int command, bool fail) {
    return validCommand(command) &&
           update([&](DeviceState& d) { d.failRead[command] = fail ? 1 : 0; });
}

bool setWriteFault(int command, bool fail) {
    return validCommand(command) &&
           update([&](DeviceState& d) { d.failWrite[command] = fail ? 1 : 0; });
}

bool setDroppedWrite(int command, bool drop) {
    return validCommand(command) &&
           update([&](DeviceState& d) { d.dropWrite[command] = drop ? 1 : 0; });
}

bool clearJournal() {
    DeviceLock lock;
    if (!lock.held()) return false;
    std::string refusal;
    platform::File file = platform::File::openShared(journalPath(), true, &refusal);
    return file.isOpen() && file.truncate(0);
}

bool parseJournalLine(const std::string& line, JournalEntry* e) {
    const std::size_t modelAt = line.find(" model=\"");
    const std::size_t addrAt = line.rfind("\" addr=\"");
    if (modelAt == std::string::npos || addrAt == std::string::npos || addrAt < modelAt ||
        line.back() != '"') {
        return false;
    }
    char kind[8] = {};
    char data[8] = {};
    unsigned device = 0, command = 0;
    if (std::sscanf(line.c_str(), "%7s op=%d dev=0x%x reg=0x%x arg6=%d count=%d data=%7s status=%d",
                    kind, &e->operation, &device, &command, &e->argument6, &e->count, data,
                    &e->status) != 8) {
        return false;
    }
    e->device = static_cast<std::int32_t>(device);
    e->command = static_cast<std::int32_t>(command);
    e->data = (std::strcmp(data, "-") == 0) ? -1 : static_cast<int>(std::strtol(data, nullptr, 16));
    e->model = line.substr(modelAt + 8, addrAt - modelAt - 8);
    e->addressInfo = line.substr(addrAt + 8, line.size() - addrAt - 9);
    return true;
}

std::vector<JournalEntry> readJournal() {
    std::vector<JournalEntry> entries;
    DeviceLock lock;
    std::string refusal;
    platform::File file = platform::File::openShared(journalPath(), false, &refusal);
    if (!file.isOpen()) return entries;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = file.readAt(chunk, sizeof(chunk), text.size())) > 0;) text.append(chunk, n);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        JournalEntry e;
        if (parseJournalLine(line, &e)) entries.push_back(e);
    }
    return entries;
}

namespace {

std::int32_t transferLocked(const char* model, const char* addressInfo, std::int32_t operation,
                            std::int32_t device, std::int32_t command, std::int32_t argument6,
                            std::int32_t writeCount, const std::int8_t* writeData,
                            std::int32_t* readCount, std::int8_t* readData) {
    JournalEntry e;
    e.operation = operation;
    e.device = device;
    e.command = command;
    e.argument6 = argument6;
    e.model = model != nullptr ? model : "";
    e.addressInfo = addressInfo != nullptr ? addressInfo : "";

    DeviceLock lock;
    if (!lock.held()) return kStatusBadArgument;
    DeviceState d;
    // A real module reports a bus that fails; so does this one when its
    // register file cannot be read (below: or stored).
    const bool loaded = loadUnlocked(&d);

    // A real module rejects a transfer it cannot describe before touching the bus.
    // A single-byte write carries one byte and no read buffers; a single-byte
    // read carries a count of 1 and a buffer, and nothing to write.
    const bool isWrite = operation == kOperationWrite;
    const bool isRead = operation == kOperationRead;
    e.count = isWrite ? writeCount : (readCount != nullptr ? *readCount : 0);
    if (isWrite && writeData != nullptr) e.data = static_cast<std::uint8_t>(writeData[0]);
    const bool writeShape = writeCount == 1 && writeData != nullptr && readCount == nullptr &&
                            readData == nullptr;
    const bool readShape = writeCount == 0 && writeData == nullptr && readCount != nullptr &&
                           *readCount == 1 && readData != nullptr;
    if (model == nullptr || addressInfo == nullptr || !validCommand(command) ||
        !(isWrite || isRead) || (isWrite && !writeShape) || (isRead && !readShape)) {
        e.status = kStatusBadArgument;
    } else if (device != kDeviceAddress) {
        e.status = kStatusNoDevice;
    } else if (!loaded) {
        e.status = kStatusBusFault;
    } else if (isWrite) {
        if (d.failWrite[command]) {
            e.status = kStatusInjectedFault;
        } else if (!d.dropWrite[command]) {
            d.registers[command] = static_cast<std::uint8_t>(writeData[0]);
            if (!storeUnlocked(d)) e.status = kStatusBusFault;
        }
    } else {
        if (d.failRead[command]) {
            e.status = kStatusInjectedFault;
        } else {
            readData[0] = static_cast<std::int8_t>(d.registers[command]);
            e.data = d.registers[command];
        }
    }
    appendJournal(e);
    return e.status;
}

// For crash stress only: with TALVERN_SIM_WRITE_DELAY_US=U set, each register
// write is followed by a pause of 0 to U microseconds (the device lock already
// released), so that a process killed at a random moment is often caught
// between programming the bridges and recording that it did. Unset (the
// default), nothing pauses.
void pauseAfterWrite() {
    static const long maxDelayUs = [] {
        const char* text = std::getenv("TALVERN_SIM_WRITE_DELAY_US");
        return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
    }();
    if (maxDelayUs <= 0) return;
    thread_local std::minstd_rand rng(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count()));
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, maxDelayUs)(rng)));
}

}  // namespace

std::int32_t transfer(const char* model, const char* addressInfo, std::int32_t operation,
                      std::int32_t device, std::int32_t command, std::int32_t argument6,
                      std::int32_t writeCount, const std::int8_t* writeData,
                      std::int32_t* readCount, std::int8_t* readData) {
    const std::int32_t status = transferLocked(model, addressInfo, operation, device, command,
                                               argument6, writeCount, writeData, readCount, readData);
    if (operation == kOperationWrite && status == 0) pauseAfterWrite();
    return status;
}

bool registerSystemModule(const std::string& vendor, const std::string& model,
                          const std::string& libraryPath) {
    return platform::writeRegistryString(kSystemModulesKey + vendor + "\\" + model, "Library",
                                         libraryPath) == platform::RegistryStatus::Ok;
}

bool unregisterSystemModule(const std::string& vendor) {
    return platform::deleteRegistryKey(kSystemModulesKey + vendor) == platform::RegistryStatus::Ok;
}

std::string expressSystemDescription(const std::string& vendor, const std::string& model,
                                     const std::string& addressInfo) {
    return "[System]\r\n"
           "Version = \"1.0\"\r\n"
           "\r\n"
           "[Chassis1]\r\n"
           "Model = \"PXIe chassis, 3 trigger segments\"\r\n"
           "\r\n"
           "[Chassis1Slot1]\r\n"
           "SlotType = \"System Module\"\r\n"
           "Vendor = \"" +
           vendor +
           "\"\r\n"
           "Model = \"" +
           model +
           "\"\r\n"
           "ModelInstance = \"1\"\r\n"
           "AddressInfo = \"" +
           addressInfo +
           "\"\r\n"
           "\r\n"
           "[Chassis1Slot2]\r\n"
           "SlotType = \"Peripheral\"\r\n";
}

}  // namespace talvern::sim
