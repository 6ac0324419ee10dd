// Single-byte register transfers through the chassis's system module library.
#include <string>

#include "dynamic_library.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

// Entry point of a system module library; 0 means the transfer was done.
using SMBusOperation = std::int32_t (*)(const char* model, const char* addressInfo, std::int32_t operation,
                                        std::int32_t deviceAddress, std::int32_t command, std::int32_t reserved,
                                        std::int32_t writeCount, const std::int8_t* writeData,
                                        std::int32_t* readCount, std::int8_t* readData);

constexpr std::int32_t kOperationWrite = 3;
constexpr std::int32_t kOperationRead = 4;
constexpr std::int32_t kBridgeDeviceAddress = 0x58;

// Loads the library afresh for every transfer (the loader hands back the module
// already loaded) and never unloads it while the process runs.
SMBusOperation lookUpOperation(const std::string& name) {
    platform::DynamicLibrary library = platform::DynamicLibrary::load(state().systemModuleLibrary);
    if (!library.isLoaded()) {
        logLocked(name + "()System Module LoadLibrary returned NULL! Error Code: " +
                  std::to_string(library.errorCode()));
        return nullptr;
    }
    auto operation = reinterpret_cast<SMBusOperation>(library.symbol("PXISA_SystemModule_SMBusOperation"));
    if (operation == nullptr) {
        logLocked(name + "()GetProcAddress of PXISA_SystemModule_SMBusOperation returned NULL! Error Code: " +
                  std::to_string(library.errorCode()));
    }
    library.keepLoaded();
    return operation;
}

}  // namespace

int SMBusWrite(std::int8_t* data, std::int32_t command) {
    logLocked("SMBusWrite()");
    SMBusOperation operation = lookUpOperation("SMBusWrite");
    if (operation == nullptr) return -1;
    TriggerManagerState& s = state();
    if (operation(s.systemModuleModel, s.systemModuleAddressInfo, kOperationWrite, kBridgeDeviceAddress, command,
                  0, 1, data, nullptr, nullptr) != 0) {
        logLocked("SMBusWrite()SMBUs write failed");
        return -1;
    }
    return 0;
}

int SMBusRead(std::int8_t* data, std::int32_t command) {
    logLocked("SMBusRead()");
    SMBusOperation operation = lookUpOperation("SMBusRead");
    if (operation == nullptr) return -1;
    TriggerManagerState& s = state();
    std::int32_t readCount = 1;
    if (operation(s.systemModuleModel, s.systemModuleAddressInfo, kOperationRead, kBridgeDeviceAddress, command, 0,
                  0, nullptr, &readCount, data) != 0) {
        logLocked("SMBusRead()SMBUs read failed");
        return -1;
    }
    return 0;
}

}  // namespace talvern::trm
