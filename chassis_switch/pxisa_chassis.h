// The chassis-driver API that TALVERNChDrSw, TALVERNCh8s and TALVERNCh export is
// the public header; this name stays for the drivers' own sources and tests.
#pragma once

#include <talvern/chassis_driver.h>
