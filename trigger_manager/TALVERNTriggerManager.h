/* Chassis trigger-management API: share the PXI trigger lines of the chassis
 * between programs, route triggers across the chassis's trigger bridges, and
 * query and clear them. The state is machine-wide; every call is serialised
 * across all processes.
 *
 * All functions are cdecl C functions and return one of the status codes below. */
#ifndef TALVERN_TRIGGER_MANAGER_H
#define TALVERN_TRIGGER_MANAGER_H

#include <stdint.h>

#if defined(TALVERN_BUILDING_TRIGGER_MANAGER)
#if defined(_WIN32)
#define TALVERN_TRM_API __declspec(dllexport)
#else
#define TALVERN_TRM_API __attribute__((visibility("default")))
#endif
#else
#define TALVERN_TRM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TRM_SUCCESS 0
#define TRM_ERROR_FAILED (-1)
#define TRM_ERROR_UNSUPPORTED_ROUTE (-2)
#define TRM_ERROR_INVALID_PARAMETER (-3)
#define TRM_ERROR_LINE_NOT_RESERVED (-4)
#define TRM_ERROR_ALREADY_RESERVED (-5)
#define TRM_ERROR_CONFLICTING_ROUTE (-6)
#define TRM_ERROR_RESERVED_BY_OTHER_CLIENT (-7)
#define TRM_ERROR_SESSION_CLOSED (-8)

/* Registers the caller under `clientLabel` (1 to 256 characters; every process
 * using the same label is the same client) and stores a new session ID (0..1023)
 * through `sessionId`. `chassis` is only logged: one state serves the machine. */
TALVERN_TRM_API int32_t PXISA_ChassisTrig_OpenChassis(int32_t chassis, const char* clientLabel,
                                                      int32_t* sessionId);

/* Ends a session. The client's reservations and routes stay in place. */
TALVERN_TRM_API int32_t PXISA_ChassisTrig_CloseChassis(uint32_t session);

#ifdef __cplusplus
}
#endif

#endif /* TALVERN_TRIGGER_MANAGER_H */
