/* The chassis-driver API: how many chassis of a vendor and model are present,
 * and behind which PCI bus number each chassis's slots lie. Exported by
 * TALVERNChDrSw (switch-based chassis), TALVERNCh8s and TALVERNCh
 * (bridge-based chassis), each answering for its own models. */
#ifndef TALVERN_CHASSIS_DRIVER_H
#define TALVERN_CHASSIS_DRIVER_H

#include "api.h"

#if defined(TALVERN_BUILDING_CHASSIS_DRIVER)
#define TALVERN_CHASSIS_API TALVERN_DLLEXPORT
#else
#define TALVERN_CHASSIS_API TALVERN_DLLIMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Scans the PCI device tree and adds the number of present chassis of
 * `vendor`/`model` to *count (which the caller sets first). Returns 0 on
 * success and -1 on failure. */
TALVERN_CHASSIS_API int32_t TALVERN_CALL PXISA_Chassis_GetCount(const char* vendor, const char* model,
                                                                int32_t* count);

/* Stores in *busNumber the PCI bus number of bus segment `segment` of chassis
 * `chassisNumber` (counted from 1) of `vendor`/`model`, as found by the latest
 * count request of this process. Returns 0 on success and -1 on failure. */
TALVERN_CHASSIS_API int32_t TALVERN_CALL PXISA_Chassis_GetPCIRootBusNumber(const char* vendor,
                                                                           const char* model,
                                                                           int32_t segment,
                                                                           int32_t chassisNumber,
                                                                           int32_t* busNumber);

/* The same entry points as pointer types, for programs that load a driver at
 * run time. */
typedef int32_t(TALVERN_CALL* PXISA_Chassis_GetCount_Fn)(const char*, const char*, int32_t*);
typedef int32_t(TALVERN_CALL* PXISA_Chassis_GetPCIRootBusNumber_Fn)(const char*, const char*, int32_t,
                                                                    int32_t, int32_t*);

#ifdef __cplusplus
}
#endif

#endif /* TALVERN_CHASSIS_DRIVER_H */
