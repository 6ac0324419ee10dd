/* Chassis trigger-management API: share the PXI trigger lines of the chassis
 * between programs, route triggers across the chassis's trigger bridges, and
 * query and clear them. The state is machine-wide; every call is serialised
 * across all processes.
 *
 * Exported by TALVERNTriggerManager. All functions are cdecl C functions and
 * return one of the status codes below. */
#ifndef TALVERN_TRIGGER_MANAGER_H
#define TALVERN_TRIGGER_MANAGER_H

#include "api.h"
#include "trigger_state.h"

#if defined(TALVERN_BUILDING_TRIGGER_MANAGER)
#define TALVERN_TRM_API TALVERN_DLLEXPORT
#else
#define TALVERN_TRM_API TALVERN_DLLIMPORT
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

/* The name of a status code ("TRM_ERROR_SESSION_CLOSED" for -8), or null for a
 * value that is none of them. */
static inline const char* TALVERN_StatusName(int32_t status) {
    switch (status) {
        case TRM_SUCCESS: return "TRM_SUCCESS";
        case TRM_ERROR_FAILED: return "TRM_ERROR_FAILED";
        case TRM_ERROR_UNSUPPORTED_ROUTE: return "TRM_ERROR_UNSUPPORTED_ROUTE";
        case TRM_ERROR_INVALID_PARAMETER: return "TRM_ERROR_INVALID_PARAMETER";
        case TRM_ERROR_LINE_NOT_RESERVED: return "TRM_ERROR_LINE_NOT_RESERVED";
        case TRM_ERROR_ALREADY_RESERVED: return "TRM_ERROR_ALREADY_RESERVED";
        case TRM_ERROR_CONFLICTING_ROUTE: return "TRM_ERROR_CONFLICTING_ROUTE";
        case TRM_ERROR_RESERVED_BY_OTHER_CLIENT: return "TRM_ERROR_RESERVED_BY_OTHER_CLIENT";
        case TRM_ERROR_SESSION_CLOSED: return "TRM_ERROR_SESSION_CLOSED";
        default: return 0;
    }
}

/* Registers the caller under `clientLabel` (1 to 256 characters; every process
 * using the same label is the same client) and stores a new session ID (0..1023)
 * through `sessionId`. `chassis` is only logged: one state serves the machine. */
TALVERN_TRM_API int32_t TALVERN_CALL PXISA_ChassisTrig_OpenChassis(int32_t chassis, const char* clientLabel,
                                                      int32_t* sessionId);

/* Ends a session. The client's reservations and routes stay in place. */
TALVERN_TRM_API int32_t TALVERN_CALL PXISA_ChassisTrig_CloseChassis(uint32_t session);

/* Reserves line `line` (0..7) of trigger bus `bus` (0..7, one the system
 * description names) for the session's client when `reserve` is non-zero, or
 * releases it when `reserve` is 0 (whoever holds it). Reservations belong to the
 * client label, not the session, and outlive the session.
 * TRM_ERROR_ALREADY_RESERVED: the client holds it already;
 * TRM_ERROR_RESERVED_BY_OTHER_CLIENT: another client does;
 * TRM_ERROR_LINE_NOT_RESERVED: releasing a free line;
 * TRM_ERROR_INVALID_PARAMETER: bad bus or line. */
TALVERN_TRM_API int32_t TALVERN_CALL PXISA_ChassisTrig_SetReservation(uint32_t session, int32_t bus, int32_t line,
                                                         int32_t reserve);

/* Reserves the `numElements` lines (busList[i], lineList[i]) all or none. On
 * success *failedIndex is -1; on failure it is the index of the first element
 * that could not be reserved, the lines reserved by this call are free again,
 * and the status is that element's (TRM_ERROR_INVALID_PARAMETER when the list
 * names that line twice). All three pointers are required
 * (TRM_ERROR_INVALID_PARAMETER, nothing done, when one is null); a negative
 * count is TRM_ERROR_INVALID_PARAMETER with *failedIndex untouched. */
TALVERN_TRM_API int32_t TALVERN_CALL PXISA_ChassisTrig_SetReservationMultiple(uint32_t session, int32_t numElements,
                                                                 const int32_t* busList,
                                                                 const int32_t* lineList,
                                                                 int32_t* failedIndex);

/* Who holds a line and what drives it. *reserveState (required) becomes 0 (free),
 * 1 (reserved) or 2 (reserved and the destination of a route; *sourceBus and
 * *sourceLine then receive the route's source). For a reserved line the owner's
 * label is copied into `ownerLabel` (256 bytes, NUL-terminated; a 256-character
 * label is cut to 255). `sourceBus`, `sourceLine` and `ownerLabel` may be null;
 * out-parameters that do not apply are left as they were. */
TALVERN_TRM_API int32_t TALVERN_CALL PXISA_ChassisTrig_GetLineInformation(uint32_t session, int32_t bus, int32_t line,
                                                             int32_t* reserveState, int32_t* sourceBus,
                                                             int32_t* sourceLine, char* ownerLabel);

/* Routes the trigger of line `sourceLine` of bus `sourceBus` to line `destLine`
 * of the neighbouring bus `destBus` and programs the trigger bridge. The
 * system description must list a bridge from `sourceBus` to `destBus` that maps
 * the source line to the destination line, and the caller's client must hold
 * the destination line's reservation. TRM_ERROR_INVALID_PARAMETER for a bus or
 * line that is not valid, TRM_ERROR_UNSUPPORTED_ROUTE when no bridge allows
 * the route or it could not be programmed, TRM_ERROR_LINE_NOT_RESERVED when the
 * caller does not hold the destination line, TRM_ERROR_CONFLICTING_ROUTE when
 * the destination line already receives a route or the bridge already carries
 * that line the other way. Nothing changes unless it succeeds. */
TALVERN_TRM_API int32_t TALVERN_CALL PXISA_ChassisTrig_SetRoute(uint32_t session, int32_t sourceBus, int32_t sourceLine,
                                                   int32_t destBus, int32_t destLine);

/* Removes the route into line `destLine` of bus `destBus`, which the caller's
 * client must hold; the reservation stays. Success also when no route leads
 * into the line. TRM_ERROR_INVALID_PARAMETER for an invalid or unreserved
 * line, TRM_ERROR_RESERVED_BY_OTHER_CLIENT when another client holds it,
 * TRM_ERROR_FAILED when the bridge could not be switched off (the route then
 * stays). */
TALVERN_TRM_API int32_t TALVERN_CALL PXISA_ChassisTrig_ClearRoute(uint32_t session, int32_t destBus, int32_t destLine);

/* Removes every route into, and releases every reservation of, the lines that
 * the session's client holds; other clients' lines are untouched. Returns
 * TRM_ERROR_FAILED when some route could not be switched off in its bridge:
 * that line is released all the same and its route stays recorded. */
TALVERN_TRM_API int32_t TALVERN_CALL PXISA_ChassisTrig_ClearAllRoutesAndReservations(uint32_t session);

/* ---- This library's own calls: connections across several bridges ---- */

/* The most hops a chain can have: one per pair of neighbouring trigger buses. */
#define TALVERN_TRIG_MAX_HOPS 7

/* One hop of a connection: the route from (sourceBus, sourceLine) to
 * (destBus, destLine) through trigger bridge `bridge` (1..4; 0 when the
 * chassis has no bridge register for that pair of buses). `reused` is 1 when the
 * hop existed already and this connection shares it (fan-out), else 0. */
typedef struct TALVERN_TriggerHop {
    int32_t sourceBus;
    int32_t sourceLine;
    int32_t destBus;
    int32_t destLine;
    int32_t bridge;
    int32_t reused;
} TALVERN_TriggerHop;

/* Connects line `sourceLine` of bus `sourceBus` to line `destLine` of bus
 * `destBus` over as many trigger bridges as it takes, in one call that holds the
 * global mutex throughout. The chain runs straight from the source segment to
 * the destination segment; every hop is a route PXISA_ChassisTrig_SetRoute
 * would accept (a bridge record and its line map allow it, the bridge line is
 * not in use the other way). Among the shortest chains it takes the one whose
 * line numbers change least, then the one that shares most hops. An
 * intermediate line is either free (not reserved, no route into it, no bridge
 * driving it), and is then reserved for the caller's client, or one this
 * client holds that already receives a route from the same upstream line
 * (fan-out: the hop is shared, not programmed again). The caller's client must
 * hold the destination line. The hops are recorded, then programmed from the
 * source outwards.
 *
 * `hops` receives the chain, source side first, and *hopCount its length (on
 * success, and when `hopCapacity` is too small). `hopCount` may be null. A
 * caller who does not want the hops passes null `hops` and a `hopCapacity` of
 * 0: the connection is then made whatever its length, and only *hopCount (when
 * given) receives the length. A null `hops` with any other capacity is refused.
 * A buffer of TALVERN_TRIG_MAX_HOPS entries always suffices.
 *
 * All or nothing: when it fails nothing is reserved, recorded or programmed.
 * TRM_ERROR_INVALID_PARAMETER: bad bus or line, a negative capacity, a null
 * `hops` with a capacity other than 0, or a chain longer than a non-null
 * `hops` buffer of `hopCapacity` entries (nothing done); TRM_ERROR_UNSUPPORTED_ROUTE: the
 * system description allows no chain (also from a bus to itself);
 * TRM_ERROR_LINE_NOT_RESERVED: the caller does not hold the destination line;
 * TRM_ERROR_CONFLICTING_ROUTE: chains exist but a line or bridge line in use
 * blocks every one; TRM_ERROR_FAILED: a hop could not be programmed (the
 * hops programmed before it are switched off again). */
TALVERN_TRM_API int32_t TALVERN_CALL TALVERN_ChassisTrig_Connect(uint32_t session, int32_t sourceBus,
                                                    int32_t sourceLine, int32_t destBus,
                                                    int32_t destLine, TALVERN_TriggerHop* hops,
                                                    int32_t hopCapacity, int32_t* hopCount);

/* Removes the route into line `destLine` of bus `destBus` (which the caller's
 * client must hold; it stays reserved) and walks the chain back towards its
 * source: each upstream line that this client holds, that receives a route and
 * that now feeds no other line is switched off and released in turn. Success
 * also when no route leads into the line. Checks and statuses as for
 * PXISA_ChassisTrig_ClearRoute; TRM_ERROR_FAILED when a bridge could not be
 * switched off: the hops undone before it stay undone, that hop and those
 * upstream of it stay. */
TALVERN_TRM_API int32_t TALVERN_CALL TALVERN_ChassisTrig_Disconnect(uint32_t session, int32_t destBus,
                                                       int32_t destLine);

/* ---- This library's own calls: a read of the whole state ---- */

/* Copies the whole machine-wide trigger state into *state in one hold of the
 * global lock, so every part of it belongs to the same moment. Needs no
 * session, creates no client and changes nothing: no state file is created
 * when there is none (origin TALVERN_TRIG_STATE_MISSING, empty tables), a
 * corrupted one is not rebuilt, and the bridges are not read back, also not
 * after a holder of the lock died (see previousHolderDied). Writes no log line
 * unless the lock cannot be had or its last holder died, so a live view may
 * call it often.
 *
 * The caller sets state->size to sizeof(TALVERN_TriggerState); the library
 * fills the version it knows (state->version) and leaves any bytes beyond it
 * as they were. TRM_ERROR_INVALID_PARAMETER: `state` is null or its size is
 * smaller than version 1's (nothing written). TRM_ERROR_FAILED: the global
 * lock could not be had (the log names it). A refused or corrupted state file
 * is not a failure: the snapshot says so in `origin` and `reason`. */
TALVERN_TRM_API int32_t TALVERN_CALL TALVERN_ChassisTrig_GetState(TALVERN_TriggerState* state);

/* ---- The same entry points as pointer types, for programs that load the
 * library at run time (GetProcAddress, dlsym) ---- */
typedef int32_t(TALVERN_CALL* PXISA_ChassisTrig_OpenChassis_Fn)(int32_t, const char*, int32_t*);
typedef int32_t(TALVERN_CALL* PXISA_ChassisTrig_CloseChassis_Fn)(uint32_t);
typedef int32_t(TALVERN_CALL* PXISA_ChassisTrig_SetReservation_Fn)(uint32_t, int32_t, int32_t, int32_t);
typedef int32_t(TALVERN_CALL* PXISA_ChassisTrig_SetReservationMultiple_Fn)(uint32_t, int32_t, const int32_t*,
                                                                          const int32_t*, int32_t*);
typedef int32_t(TALVERN_CALL* PXISA_ChassisTrig_GetLineInformation_Fn)(uint32_t, int32_t, int32_t, int32_t*,
                                                                      int32_t*, int32_t*, char*);
typedef int32_t(TALVERN_CALL* PXISA_ChassisTrig_SetRoute_Fn)(uint32_t, int32_t, int32_t, int32_t, int32_t);
typedef int32_t(TALVERN_CALL* PXISA_ChassisTrig_ClearRoute_Fn)(uint32_t, int32_t, int32_t);
typedef int32_t(TALVERN_CALL* PXISA_ChassisTrig_ClearAllRoutesAndReservations_Fn)(uint32_t);
typedef int32_t(TALVERN_CALL* TALVERN_ChassisTrig_Connect_Fn)(uint32_t, int32_t, int32_t, int32_t, int32_t,
                                                             TALVERN_TriggerHop*, int32_t, int32_t*);
typedef int32_t(TALVERN_CALL* TALVERN_ChassisTrig_Disconnect_Fn)(uint32_t, int32_t, int32_t);
typedef int32_t(TALVERN_CALL* TALVERN_ChassisTrig_GetState_Fn)(TALVERN_TriggerState*);

#ifdef __cplusplus
}
#endif

#endif /* TALVERN_TRIGGER_MANAGER_H */
