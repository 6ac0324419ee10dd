/* The whole machine-wide trigger state in one piece, as
 * TALVERN_ChassisTrig_GetState (trigger_manager.h) hands it out: clients,
 * open sessions, every trigger line's owner and route, the trigger bridges
 * that the system description lists, the bridge register shadows and the
 * system module's description, taken in one hold of the global lock.
 *
 * Versioned: the caller sets `size` to sizeof(TALVERN_TriggerState) of the
 * header it was built with; a later version only appends fields, so a program
 * built against this one keeps working with later libraries. Plain C types and
 * fixed arrays only; the layout is the same for 32-bit and 64-bit programs
 * (checked below at compile time). */
#ifndef TALVERN_TRIGGER_STATE_H
#define TALVERN_TRIGGER_STATE_H

#include <stddef.h>

#include "api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The version of TALVERN_TriggerState this header declares. */
#define TALVERN_TRIG_STATE_VERSION 1

#define TALVERN_TRIG_CLIENT_COUNT 256   /* client indexes 0..255 */
#define TALVERN_TRIG_SESSION_COUNT 1024 /* session IDs 0..1023 */
#define TALVERN_TRIG_BUS_COUNT 8        /* trigger bus numbers 0..7 */
#define TALVERN_TRIG_LINE_COUNT 8       /* trigger lines 0..7 of each bus */
#define TALVERN_TRIG_BRIDGE_RECORD_COUNT 8
#define TALVERN_TRIG_BRIDGE_REGISTER_COUNT 4 /* bridge registers 1..4 */
#define TALVERN_TRIG_LABEL_SIZE 257     /* a label of up to 256 characters and its NUL */
#define TALVERN_TRIG_REASON_SIZE 512
#define TALVERN_TRIG_PATH_SIZE 1024

/* Values of `origin`: what the shared state file held when the snapshot was
 * taken. Unless it is TALVERN_TRIG_STATE_CURRENT, the tables are empty (no
 * client, no open session, no valid bus, every line free) and `reason` says
 * why. */
#define TALVERN_TRIG_STATE_CURRENT 0   /* a valid state: the one every call works on */
#define TALVERN_TRIG_STATE_MISSING 1   /* no state yet ("cache file does not exist"): nothing has
                                          used the trigger manager since the last restart, or the
                                          file was removed; the next call builds it */
#define TALVERN_TRIG_STATE_CORRUPTED 2 /* the file holds no valid state (`reason` says what is
                                          wrong); the next call rebuilds it from the system
                                          description, which drops every client and session */
#define TALVERN_TRIG_STATE_REFUSED 3   /* the file is not one to trust (`reason`, e.g. "it is
                                          writable by every user"); every call fails with
                                          TRM_ERROR_FAILED until the file is removed */

/* One trigger line. */
typedef struct TALVERN_TriggerLineState {
    uint8_t reserved;     /* 1 while a client holds the line */
    uint8_t routed;       /* 1 while the line is the destination of a route */
    uint8_t intermediate; /* 1 when the line is reserved, routed, and feeds a routed line that the
                             same client holds: a line in the middle of a connection */
    uint8_t pad;          /* 0 */
    int32_t owner;        /* client index of the holder while reserved, else -1 */
    int32_t routeSourceBus;  /* where the route into the line comes from while routed, else -1 */
    int32_t routeSourceLine; /* (a released line may still be routed: a bridge still drives it) */
    int32_t routeBridge;  /* bridge register (1..4) that carries the route; 0 when not routed or
                             when no bridge register serves the two buses */
} TALVERN_TriggerLineState;

/* One trigger bus (segment). */
typedef struct TALVERN_TriggerBusState {
    int32_t valid;       /* 1 when the system description lists the bus */
    int32_t bridgeToNext; /* bridge register (1..4) that joins this bus and the next higher one;
                             0 when none does */
    TALVERN_TriggerLineState lines[TALVERN_TRIG_LINE_COUNT];
} TALVERN_TriggerBusState;

/* A trigger bridge as the system description lists it: it takes triggers from
 * `sourceBus` and drives `destBus`. lineMap[s] has bit d set when source line s
 * may be routed to destination line d; a record whose maps are all 0 allows
 * nothing (an unused record). */
typedef struct TALVERN_TriggerBridgeRecord {
    int32_t sourceBus;
    int32_t destBus;
    uint32_t lineMap[TALVERN_TRIG_LINE_COUNT];
} TALVERN_TriggerBridgeRecord;

typedef struct TALVERN_TriggerState {
    /* ---- header ---- */
    uint32_t size;    /* set by the caller: sizeof(TALVERN_TriggerState) */
    uint32_t version; /* set by the library: the version it filled (TALVERN_TRIG_STATE_VERSION) */
    /* Changes whenever anything below changes: equal values from two snapshots
     * (of one library version) mean the same state, up to a 64-bit hash
     * collision. For a view that redraws only on change. */
    uint64_t changeHash;
    int32_t origin; /* TALVERN_TRIG_STATE_* */
    /* 1 when the wait for this snapshot found that the last holder of the
     * global lock ended without releasing it: a change it made may be half
     * done, and the shadows may not match the registers until the next call
     * that works on the state reads them back. The snapshot does not do that
     * and leaves the mark for that call. */
    int32_t previousHolderDied;
    char reason[TALVERN_TRIG_REASON_SIZE];  /* why the origin is not CURRENT ("" when it is) */
    char stateFile[TALVERN_TRIG_PATH_SIZE]; /* the shared state file's path (cut if longer) */

    /* ---- clients and sessions ---- */
    char clientLabels[TALVERN_TRIG_CLIENT_COUNT][TALVERN_TRIG_LABEL_SIZE]; /* "" = free slot */
    int32_t sessionClient[TALVERN_TRIG_SESSION_COUNT]; /* client index of each open session;
                                                          -1 for a session that is not open */

    /* ---- trigger buses, lines and bridges ---- */
    TALVERN_TriggerBusState buses[TALVERN_TRIG_BUS_COUNT];
    TALVERN_TriggerBridgeRecord bridgeRecords[TALVERN_TRIG_BRIDGE_RECORD_COUNT];
    /* The number of trigger bridges that the chassis reports, and the last
     * values written to or read from the direction and enable registers of
     * bridge registers 1..4 (element k = bridge k+1; bridge k joins buses k and
     * k+1). Bit l of enable set: the bridge drives line l; bit l of direction
     * then says which way: 0 from bus k to bus k+1, 1 from bus k+1 to bus k. */
    int32_t bridgeCount;
    uint8_t bridgeDirection[TALVERN_TRIG_BRIDGE_REGISTER_COUNT];
    uint8_t bridgeEnable[TALVERN_TRIG_BRIDGE_REGISTER_COUNT];

    /* ---- the system module (chassis slot 1) from the PXI Express description ---- */
    char systemModuleVendor[60];
    char systemModuleModel[50];
    char systemModuleAddressInfo[260];
    uint8_t pad[2]; /* 0 */
} TALVERN_TriggerState;

/* The layout is part of the interface: the same on every compiler and word size. */
#if defined(__cplusplus)
#define TALVERN_STATE_ASSERT(c) static_assert(c, #c)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TALVERN_STATE_ASSERT(c) _Static_assert(c, #c)
#endif
#ifdef TALVERN_STATE_ASSERT
TALVERN_STATE_ASSERT(sizeof(TALVERN_TriggerLineState) == 20);
TALVERN_STATE_ASSERT(sizeof(TALVERN_TriggerBusState) == 168);
TALVERN_STATE_ASSERT(sizeof(TALVERN_TriggerBridgeRecord) == 40);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, changeHash) == 8);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, origin) == 16);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, previousHolderDied) == 20);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, reason) == 24);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, stateFile) == 536);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, clientLabels) == 1560);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, sessionClient) == 67352);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, buses) == 71448);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, bridgeRecords) == 72792);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, bridgeCount) == 73112);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, bridgeDirection) == 73116);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, bridgeEnable) == 73120);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, systemModuleVendor) == 73124);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, systemModuleModel) == 73184);
TALVERN_STATE_ASSERT(offsetof(TALVERN_TriggerState, systemModuleAddressInfo) == 73234);
TALVERN_STATE_ASSERT(sizeof(TALVERN_TriggerState) == 73496);
#undef TALVERN_STATE_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* TALVERN_TRIGGER_STATE_H */
