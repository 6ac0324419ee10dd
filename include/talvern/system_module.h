/* The entry point that a chassis's system module library exports and the
 * trigger manager calls to program the trigger bridges: single-byte SMBus
 * transfers. For makers of system modules. The library is found through the
 * PXI Express system description (vendor and model of chassis slot 1) and
 * the registry value `Library` under
 *   64-bit Windows programs: HKLM\SOFTWARE\PXISA\Services\System Modules\<vendor>\<model>
 *   32-bit Windows programs: HKLM\SOFTWARE\WOW6432Node\PXISA\Services\System Modules\<vendor>\<model>
 * so a machine with both needs a build of the module for each. */
#ifndef TALVERN_SYSTEM_MODULE_H
#define TALVERN_SYSTEM_MODULE_H

#include "api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Values of `operation`. */
#define PXISA_SMBUS_OPERATION_WRITE_BYTE 3
#define PXISA_SMBUS_OPERATION_READ_BYTE 4

/* The name the trigger manager looks up in the library. */
#define PXISA_SYSTEM_MODULE_SMBUS_OPERATION_NAME "PXISA_SystemModule_SMBusOperation"

/* The registry key (under HKEY_LOCAL_MACHINE) below which a system module is
 * registered as <vendor>\<model>, value `Library`: the native view for 64-bit
 * Windows programs, the 32-bit view's key for 32-bit ones and for the Linux
 * file form of the registry. */
#if defined(_WIN64)
#define TALVERN_SYSTEM_MODULES_KEY "SOFTWARE\\PXISA\\Services\\System Modules\\"
#else
#define TALVERN_SYSTEM_MODULES_KEY "SOFTWARE\\WOW6432Node\\PXISA\\Services\\System Modules\\"
#endif

/* Transfers to the SMBus device at `deviceAddress` (7-bit) register `command`
 * of the system module `model` found at `addressInfo` (both as the system
 * description gives them). A write passes `writeCount` bytes in `writeData`;
 * a read stores up to *readCount bytes in `readData` and their count in
 * *readCount. `reserved` is 0. Returns 0 when the transfer was done and a
 * non-zero value of the module's choosing otherwise. */
typedef int32_t(TALVERN_CALL* PXISA_SystemModule_SMBusOperation_Fn)(
    const char* model, const char* addressInfo, int32_t operation, int32_t deviceAddress,
    int32_t command, int32_t reserved, int32_t writeCount, const int8_t* writeData,
    int32_t* readCount, int8_t* readData);

#ifdef __cplusplus
}
#endif

#endif /* TALVERN_SYSTEM_MODULE_H */
