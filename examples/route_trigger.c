/* Opens the chassis, reserves two trigger lines, routes the trigger of one to
 * the other across the trigger bridge, prints both lines and cleans up.
 *
 *   route_trigger [SOURCEBUS SOURCELINE DESTBUS DESTLINE]   (default 1 5 2 5)
 *
 * Exits 0 when every step succeeded, 1 otherwise (naming the status code). */
#include <stdio.h>
#include <stdlib.h>

#include <talvern/trigger_manager.h>
#include <talvern/version.h>

/* Prints the failed step and its status, with the status name when TALVERN_StatusName knows it.
   Returns 1 so callers can set the exit code in one assignment. */
static int failed(const char* what, int32_t status) {
    const char* name = TALVERN_StatusName(status);
    fprintf(stderr, "route_trigger: %s failed: %s (%d)\n", what, name ? name : "unknown status", (int)status);
    return 1;
}

/* Prints the state of one line with its owner label. State 0 is free, 1 is reserved, and any other
   value is reserved and routed, shown with the route source. Returns 1 when the query fails. */
static int printLine(uint32_t session, int32_t bus, int32_t line) {
    int32_t state = 0, sourceBus = -1, sourceLine = -1;
    char owner[256] = "";
    const int32_t status = PXISA_ChassisTrig_GetLineInformation(session, bus, line, &state, &sourceBus,
                                                                &sourceLine, owner);
    if (status != TRM_SUCCESS) return failed("PXISA_ChassisTrig_GetLineInformation", status);
    printf("bus %d line %d: ", (int)bus, (int)line);
    if (state == 0) printf("free\n");
    else if (state == 1) printf("reserved by %s\n", owner);
    else printf("reserved by %s, routed from bus %d line %d\n", owner, (int)sourceBus, (int)sourceLine);
    return 0;
}

int main(int argc, char** argv) {
    int32_t sourceBus = 1, sourceLine = 5, destBus = 2, destLine = 5;
    /* Exactly four arguments replace all four defaults. atoi turns text that is not a number into
       0. */
    if (argc == 5) {
        sourceBus = atoi(argv[1]);
        sourceLine = atoi(argv[2]);
        destBus = atoi(argv[3]);
        destLine = atoi(argv[4]);
    } else if (argc != 1) {
        fprintf(stderr, "usage: route_trigger [SOURCEBUS SOURCELINE DESTBUS DESTLINE]\n");
        /* Exit code 2 marks a usage error, apart from the 1 of a failed call. */
        return 2;
    }
    printf("Talvern SDK %s\n", TALVERN_VERSION_STRING);

    int32_t session = -1;
    /* Later calls take the session as uint32_t, so it is cast at each use. */
    int32_t status = PXISA_ChassisTrig_OpenChassis(1, "route-trigger-example", &session);
    if (status != TRM_SUCCESS) return failed("PXISA_ChassisTrig_OpenChassis", status);
    printf("session %d\n", (int)session);

    int rc = 0;
    const int32_t buses[2] = {sourceBus, destBus};
    const int32_t lines[2] = {sourceLine, destLine};
    int32_t failedIndex = 0;
    status = PXISA_ChassisTrig_SetReservationMultiple((uint32_t)session, 2, buses, lines, &failedIndex);
    /* When the reservation fails, routing and printing are skipped, but the cleanup below still
       runs. */
    if (status != TRM_SUCCESS) {
        rc = failed("PXISA_ChassisTrig_SetReservationMultiple", status);
    } else {
        status = PXISA_ChassisTrig_SetRoute((uint32_t)session, sourceBus, sourceLine, destBus, destLine);
        if (status != TRM_SUCCESS) rc = failed("PXISA_ChassisTrig_SetRoute", status);
        /* Both lines are printed even when routing failed, to show the state they ended in. */
        if (printLine((uint32_t)session, sourceBus, sourceLine) != 0) rc = 1;
        if (printLine((uint32_t)session, destBus, destLine) != 0) rc = 1;
    }

    /* Routes and reservations belong to the client label and outlive the
     * session: clear them before closing. */
    status = PXISA_ChassisTrig_ClearAllRoutesAndReservations((uint32_t)session);
    if (status != TRM_SUCCESS) rc = failed("PXISA_ChassisTrig_ClearAllRoutesAndReservations", status);
    /* The destination is printed again only when everything succeeded, to show it after clearing. */
    if (rc == 0 && printLine((uint32_t)session, destBus, destLine) != 0) rc = 1;
    /* Close runs whatever happened before; any failure leaves rc at 1. */
    status = PXISA_ChassisTrig_CloseChassis((uint32_t)session);
    if (status != TRM_SUCCESS) rc = failed("PXISA_ChassisTrig_CloseChassis", status);
    return rc;
}
