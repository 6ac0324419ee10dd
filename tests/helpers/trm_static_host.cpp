// Test helper: a host linked against the trigger manager, so the library is
// loaded with the program rather than at run time. Opens one session.
#include "TALVERNTriggerManager.h"

int main() {
    int32_t id = -1;
    return PXISA_ChassisTrig_OpenChassis(1, "static-host", &id) == TRM_SUCCESS ? 0 : 1;
}
