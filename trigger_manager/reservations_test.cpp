// Line reservations through the exported calls.
#include "trm_test_fixture.h"
