// The i2c system module's work behind its entry point: the argument checks and
// one SMBus byte-data transfer through the kernel's i2c-dev interface.
#pragma once

#include <cstdint>

namespace talvern::i2c {

// 0 when the arguments have a shape the module serves (the contract of
// PXISA_SystemModule_SMBusOperation: operation 3 writes one byte, 4 reads
// one; 7-bit device address 0x03-0x77; register 0-255; reserved 0), else the
// bad-argument status. Touches nothing but the arguments.
std::int32_t checkArguments(const char* addressInfo, std::int32_t operation,
                            std::int32_t deviceAddress, std::int32_t command,
                            std::int32_t reserved, std::int32_t writeCount,
                            const std::int8_t* writeData, const std::int32_t* readCount,
                            const std::int8_t* readData);

// The whole operation: checks, adapter lookup, open, I2C_SLAVE, I2C_SMBUS.
std::int32_t smbusOperation(const char* addressInfo, std::int32_t operation,
                            std::int32_t deviceAddress, std::int32_t command,
                            std::int32_t reserved, std::int32_t writeCount,
                            const std::int8_t* writeData, std::int32_t* readCount,
                            std::int8_t* readData);

}  // namespace talvern::i2c
