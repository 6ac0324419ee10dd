// Status values of the i2c system module's PXISA_SystemModule_SMBusOperation
// besides 0. Each is a kind times 1000 plus the kernel's errno where there is
// one, so the decimal number that the trigger manager logs reads as both:
// 5006 is "no acknowledge or bus error", errno 6 (ENXIO: nothing answered).
#pragma once

#include <cstdint>
#include <string>

namespace talvern::i2c {

enum class Failure : std::int32_t {
    BadArgument = 1,      // refused before the bus was touched
    AdapterNotFound = 2,  // AddressInfo names no adapter (or several share its name)
    CannotOpen = 3,       // /dev/i2c-N could not be opened (errno: EACCES, ENOENT, ...)
    DeviceBusy = 4,       // a kernel driver has claimed the address (EBUSY from I2C_SLAVE)
    BusError = 5,         // no acknowledge, timeout, arbitration lost, ... (errno of the transfer)
};

// The status for `failure` with the kernel's `error` number (0: none).
constexpr std::int32_t statusOf(Failure failure, int error = 0) {
    return static_cast<std::int32_t>(failure) * 1000 + ((error > 0 && error < 1000) ? error : 0);
}

// Words for a status: "bus error (no acknowledge): ENXIO No such device or address".
std::string statusText(std::int32_t status);

}  // namespace talvern::i2c
