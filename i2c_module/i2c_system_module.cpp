// System module library for real chassis on Linux: the chassis's SMBus is one
// of the kernel's i2c adapters, named by AddressInfo, reached through i2c-dev.
#include <cstdint>

#include <talvern/system_module.h>

#include "i2c_status.h"
#include "i2c_transfer.h"

extern "C" TALVERN_DLLEXPORT std::int32_t TALVERN_CALL PXISA_SystemModule_SMBusOperation(
    const char* model, const char* addressInfo, std::int32_t operation, std::int32_t deviceAddress,
    std::int32_t command, std::int32_t reserved, std::int32_t writeCount,
    const std::int8_t* writeData, std::int32_t* readCount, std::int8_t* readData) {
    // The model does not choose anything here: one module serves any chassis
    // whose SMBus the kernel offers as an adapter.
    (void)model;
    try {
        return talvern::i2c::smbusOperation(addressInfo, operation, deviceAddress, command,
                                            reserved, writeCount, writeData, readCount, readData);
    } catch (...) {
        // Only allocation can throw (the lookup's texts); the bus was not touched.
        return talvern::i2c::statusOf(talvern::i2c::Failure::AdapterNotFound);
    }
}

// The entry point has exactly the type that system modules publish.
[[maybe_unused]] static constexpr PXISA_SystemModule_SMBusOperation_Fn kEntryPointType =
    &PXISA_SystemModule_SMBusOperation;
