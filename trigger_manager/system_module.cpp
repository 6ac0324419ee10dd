// The chassis's system module: found through pxiesys.ini and the registry, and
// used for single-byte register transfers through its library.
#include <cstring>
#include <string>

#include <talvern/bridge_registers.h>
#include <talvern/system_module.h>

#include "dynamic_library.h"
#include "files.h"
#include "log.h"
#include "named_lock.h"
#include "paths.h"
#include "registry.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

// Every value is copied whole or refused: a value that does not fit its field
// would otherwise overrun the record that all processes share.
constexpr std::size_t kLongestName = 23;          // vendor and model
constexpr std::size_t kLongestAddressInfo = 259;  // the field holds 260 with the NUL

// A 64-bit Windows library can load only a 64-bit module: it looks in the
// registry's native view. 32-bit Windows builds (and the Linux file form) keep
// the 32-bit view's key.
constexpr const char* kSystemModulesKey = TALVERN_SYSTEM_MODULES_KEY;

constexpr std::size_t kLongestLibraryPath = 259;  // the record's field holds 260 with the NUL

// Reads a registry string of at most `longest` characters into `value`.
platform::RegistryResult readRegistryStringOfLength(const std::string& key, const char* name, std::size_t longest,
                                                    std::string* value) {
    std::string buffer(longest + 1, '\0');
    platform::RegistryResult r = platform::readRegistryString(key, name, buffer.data(), buffer.size());
    if (r.status == platform::RegistryStatus::Ok) value->assign(buffer.c_str());
    return r;
}

template <std::size_t N>
void storeField(char (&field)[N], const std::string& value) {
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), std::min(value.size(), N - 1));
}

bool contains(std::string_view line, std::string_view what) {
    return line.find(what) != std::string_view::npos;
}

}  // namespace

std::string quotedValue(std::string_view line) {
    const std::size_t first = line.find('"');
    if (first == std::string_view::npos) return std::string(line);
    const std::size_t last = line.rfind('"');
    if (last == first) return std::string(line.substr(first + 1));
    return std::string(line.substr(first + 1, last - first - 1));
}

ExpressDescription parseExpressSystemDescription(std::string_view text) {
    ExpressDescription d;
    bool inSlot1 = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (!inSlot1) {
            inSlot1 = contains(line, "Slot1]") && contains(line, "Chassis");
            continue;
        }
        // The three tests run in this order on every line, so one line may set
        // more than one value; section headers are not boundaries.
        if (contains(line, "Vendor")) {
            std::string value = quotedValue(line);
            if (value.size() > kLongestName) {
                d.log.push_back(": System Module vendor longer than 23 characters, refused: " +
                                value);
                d.outcome = ExpressDescription::Outcome::TooLong;
                return d;
            }
            d.log.push_back(": System Module Used: " + value);
            d.vendor = std::move(value);
        }
        if (contains(line, "Model") && !contains(line, "Instance")) {
            std::string value = quotedValue(line);
            if (value.size() > kLongestName) {
                d.log.push_back(": System Module model longer than 23 characters, refused: " +
                                value);
                d.outcome = ExpressDescription::Outcome::TooLong;
                return d;
            }
            d.log.push_back(": System Module Name: " + value);
            d.model = std::move(value);
        }
        if (contains(line, "AddressInfo")) {
            std::string value = quotedValue(line);
            if (value.size() > kLongestAddressInfo) {
                d.log.push_back(": System Module AddressInfo longer than 259 characters, refused");
                d.outcome = ExpressDescription::Outcome::TooLong;
                return d;
            }
            d.log.push_back(": System Module AddressInfo: " + value);
            d.addressInfo = std::move(value);
            d.outcome = ExpressDescription::Outcome::Found;
            return d;
        }
    }
    if (!inSlot1) {
        d.log.push_back(": could not find chassis slot 1");
        d.outcome = ExpressDescription::Outcome::NoSlot1;
    } else {
        d.log.push_back(": could not find Vendor tag");
        d.outcome = ExpressDescription::Outcome::NoAddressInfo;
    }
    return d;
}

bool parseSystemFileE() {
    logLocked("parseSystemFileE()");
    platform::File file =
        platform::File::open(platform::fixedPath(platform::FixedPath::ExpressSystemDescription),
                             platform::File::Mode::Read);
    if (!file.isOpen()) {
        logLocked("parseSystemFileE(): failed to open pxiesys.ini file");
        return false;
    }
    std::string text;
    if (!file.readAll(&text, kMaxFileSize)) {
        logLocked("parseSystemFileE(): pxiesys.ini larger than ", kMaxFileSize, " bytes, reading only its beginning");
    }
    file.close();

    const ExpressDescription d = parseExpressSystemDescription(text);
    TriggerManagerState& s = state();
    // Values met before a failure stay stored.
    if (d.vendor) storeField(s.systemModuleVendor, *d.vendor);
    if (d.model) storeField(s.systemModuleModel, *d.model);
    if (d.addressInfo) storeField(s.systemModuleAddressInfo, *d.addressInfo);
    for (const std::string& line : d.log) logLocked("parseSystemFileE()", line);
    return d.outcome == ExpressDescription::Outcome::Found;
}

bool setDllPath() {
    logLocked("setDllPath()");
    TriggerManagerState& s = state();
    const std::string subkey =
        std::string(kSystemModulesKey) + s.systemModuleVendor + "\\" + s.systemModuleModel;
    logLocked("setDllPath(): Subkey path: ", subkey);

    const platform::RegistryResult size = platform::registryStringSize(subkey, "Library");
    if (size.status == platform::RegistryStatus::InvalidName) {
        logLocked("setDllPath(): vendor or model is not a usable registry key name");
    }
    if (size.status != platform::RegistryStatus::Ok) {
        logLocked("setDllPath(): Could not get size");
        return false;
    }
    if (size.bytes > sizeof(s.systemModuleLibrary)) {
        logLocked("setDllPath(): library path longer than 259 characters, refused: ", size.bytes, " bytes");
        return false;
    }
    const platform::RegistryResult read =
        platform::readRegistryString(subkey, "Library", s.systemModuleLibrary, size.bytes);
    if (read.status != platform::RegistryStatus::Ok) {
        // A value that changed between the two queries leaves nothing half-read behind.
        std::memset(s.systemModuleLibrary, 0, sizeof(s.systemModuleLibrary));
        logLocked("setDllPath(): Could not read path");
        return false;
    }
    logLocked(std::string("setDllPath(): Path to driver: "), s.systemModuleLibrary);
    return true;
}

namespace {

// Entry point of a system module library; 0 means the transfer was done.
using SMBusOperation = PXISA_SystemModule_SMBusOperation_Fn;

constexpr std::int32_t kOperationWrite = PXISA_SMBUS_OPERATION_WRITE_BYTE;
constexpr std::int32_t kOperationRead = PXISA_SMBUS_OPERATION_READ_BYTE;
constexpr std::int32_t kBridgeDeviceAddress = TALVERN_BRIDGE_DEVICE_ADDRESS;

// The system module that this process has loaded, and for which vendor and
// model. Touched only with the global mutex held.
struct LoadedModule {
    std::string vendor;
    std::string model;
    SMBusOperation operation = nullptr;
};

LoadedModule& loadedModule() {
    static LoadedModule module;
    return module;
}

// The entry point of the library that the registry names for the record's
// vendor and model, looked up by this process. The library path in the record
// is never used: the record is a file that other processes write, and what it
// names would run with this process's rights. A successful lookup is kept until
// the vendor or model changes; the library is never unloaded.
SMBusOperation lookUpOperation(const std::string& name) {
    const TriggerManagerState& s = state();
    LoadedModule& loaded = loadedModule();
    if (loaded.operation != nullptr && loaded.vendor == s.systemModuleVendor &&
        loaded.model == s.systemModuleModel) {
        return loaded.operation;
    }
    const std::string subkey =
        std::string(kSystemModulesKey) + s.systemModuleVendor + "\\" + s.systemModuleModel;
    std::string path;
    std::string distrust;
    const platform::RegistryResult read = readRegistryStringOfLength(subkey, "Library", kLongestLibraryPath, &path);
    if (read.status == platform::RegistryStatus::Ok && !platform::registryValueIsTrusted(subkey, "Library", &distrust)) {
        logLocked(name, "()System Module registration refused: it ", distrust);
        path.clear();
    }
    if (read.status != platform::RegistryStatus::Ok || path.empty()) {
        // Nothing registered (or nothing to trust): nothing is loaded, as a
        // load of no library fails.
        logLocked(name, "()System Module LoadLibrary returned NULL! Error Code: ", read.errorCode != 0 ? read.errorCode : 2);
        return nullptr;
    }
    platform::DynamicLibrary library = platform::DynamicLibrary::load(path);
    if (!library.isLoaded()) {
        logLocked(name, "()System Module LoadLibrary returned NULL! Error Code: ", library.errorCode());
        return nullptr;
    }
    auto operation =
        reinterpret_cast<SMBusOperation>(library.symbol(PXISA_SYSTEM_MODULE_SMBUS_OPERATION_NAME));
    if (operation == nullptr) {
        logLocked(name, "()GetProcAddress of PXISA_SystemModule_SMBusOperation returned NULL! Error Code: ", library.errorCode());
    }
    library.keepLoaded();
    if (operation != nullptr) loaded = {s.systemModuleVendor, s.systemModuleModel, operation};
    return operation;
}

// Only a complete description of the system module (vendor, model and address
// information, the library then being the one registered for the vendor and
// model) leads to a transfer: a module called with no address could answer for
// another chassis, or for none.
SMBusOperation operationFor(const char* name) {
    const TriggerManagerState& s = state();
    if (s.systemModuleVendor[0] == '\0' || s.systemModuleModel[0] == '\0' || s.systemModuleAddressInfo[0] == '\0') {
        logLocked(name, "(): no transfer: the system module's vendor, model or address information is missing");
        return nullptr;
    }
    return lookUpOperation(name);
}

}  // namespace

int SMBusWrite(std::int8_t* data, std::int32_t command) {
    logLocked("SMBusWrite()");
    // A lock whose file went while it was held no longer keeps the next caller
    // out: nothing more is written to the bridges.
    if (common::globalMutex != nullptr && common::globalMutex->lostWhileHeld()) {
        logLocked("SMBusWrite(): ERROR: the lock file was removed or replaced while held: nothing written");
        return -1;
    }
    SMBusOperation operation = operationFor("SMBusWrite");
    if (operation == nullptr) return -1;
    TriggerManagerState& s = state();
    const std::int32_t status = operation(s.systemModuleModel, s.systemModuleAddressInfo, kOperationWrite,
                                          kBridgeDeviceAddress, command, 0, 1, data, nullptr, nullptr);
    if (status != 0) {
        logLocked("SMBusWrite()SMBUs write failed");
        // The module's own status says why (e.g. the kernel's errno); callers get -1 only.
        logLocked("SMBusWrite(): System Module status: ", status, " at register ", command);
        return -1;
    }
    return 0;
}

int SMBusRead(std::int8_t* data, std::int32_t command) {
    logLocked("SMBusRead()");
    SMBusOperation operation = operationFor("SMBusRead");
    if (operation == nullptr) return -1;
    TriggerManagerState& s = state();
    std::int32_t readCount = 1;
    // `data` (a shadow byte) changes only when the read succeeds.
    std::int8_t value = *data;
    const std::int32_t status = operation(s.systemModuleModel, s.systemModuleAddressInfo, kOperationRead,
                                          kBridgeDeviceAddress, command, 0, 0, nullptr, &readCount, &value);
    if (status != 0) {
        logLocked("SMBusRead()SMBUs read failed");
        logLocked("SMBusRead(): System Module status: ", status, " at register ", command);
        return -1;
    }
    *data = value;
    return 0;
}

}  // namespace talvern::trm
