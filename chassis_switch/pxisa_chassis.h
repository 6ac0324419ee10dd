// The PXISA chassis-driver API: how many chassis of a vendor and model are
// present, and behind which PCI bus number each chassis's slots lie. Exported
// undecorated with the C calling convention by TALVERNChDrSw, TALVERNCh8s and
// TALVERNCh.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Scans the PCI device tree and adds the number of present chassis of
// `vendor`/`model` to *count (which the caller sets first). Returns 0 on
// success and -1 on failure.
int32_t PXISA_Chassis_GetCount(const char* vendor, const char* model, int32_t* count);

// Stores in *busNumber the PCI bus number of bus segment `segment` of chassis
// `chassisNumber` (counted from 1) of `vendor`/`model`, as found by the latest
// count request of this process. Returns 0 on success and -1 on failure.
int32_t PXISA_Chassis_GetPCIRootBusNumber(const char* vendor, const char* model, int32_t segment,
                                          int32_t chassisNumber, int32_t* busNumber);

#ifdef __cplusplus
}
#endif
