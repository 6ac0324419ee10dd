// A system module for tests that must see only the trigger manager's own work:
// a register file in memory (the bridge count register says four bridges), no
// files, no heap.
#include <cstdint>

#include <talvern/bridge_registers.h>
#include <talvern/system_module.h>

namespace {
std::int8_t g_registers[256] = {};
}

extern "C" TALVERN_DLLEXPORT std::int32_t TALVERN_CALL PXISA_SystemModule_SMBusOperation(
    const char*, const char*, std::int32_t operation, std::int32_t, std::int32_t command, std::int32_t,
    std::int32_t writeCount, const std::int8_t* writeData, std::int32_t* readCount, std::int8_t* readData) {
    g_registers[TALVERN_BRIDGE_COUNT_REGISTER] = 4;
    const auto reg = static_cast<std::uint8_t>(command);
    if (operation == PXISA_SMBUS_OPERATION_WRITE_BYTE && writeCount == 1 && writeData != nullptr) {
        g_registers[reg] = writeData[0];
        return 0;
    }
    if (operation == PXISA_SMBUS_OPERATION_READ_BYTE && readCount != nullptr && readData != nullptr) {
        readData[0] = g_registers[reg];
        *readCount = 1;
        return 0;
    }
    return 1;
}

[[maybe_unused]] static constexpr PXISA_SystemModule_SMBusOperation_Fn kEntryPointType =
    &PXISA_SystemModule_SMBusOperation;
