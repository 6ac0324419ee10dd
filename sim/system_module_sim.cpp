// Simulated system module library: the chassis SMBus device at 0x58 without
// hardware, for development, tests and the demo.
#include <cstdint>

#include <talvern/system_module.h>

#include "smbus_device.h"

extern "C" TALVERN_DLLEXPORT std::int32_t TALVERN_CALL PXISA_SystemModule_SMBusOperation(
    const char* model, const char* addressInfo, std::int32_t operation, std::int32_t deviceAddress,
    std::int32_t command, std::int32_t argument6, std::int32_t writeCount,
    const std::int8_t* writeData, std::int32_t* readCount, std::int8_t* readData) {
    try {
        return talvern::sim::transfer(model, addressInfo, operation, deviceAddress, command,
                                      argument6, writeCount, writeData, readCount, readData);
    } catch (...) {
        return talvern::sim::kStatusBadArgument;
    }
}

// The entry point has exactly the type that system modules publish.
[[maybe_unused]] static constexpr PXISA_SystemModule_SMBusOperation_Fn kEntryPointType =
    &PXISA_SystemModule_SMBusOperation;
