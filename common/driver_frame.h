// What the chassis drivers share beyond the log: the scan under
// "Global\ChassisEepromMutex" and the library frame's log lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "library_entry.h"
#include "result.h"

namespace talvern::common {

// Creates or opens the EEPROM mutex (the creator's own lines are logged), waits
// for it without a time limit, runs `scan` and releases the mutex, which is
// closed again afterwards. A wait that fails outright is logged and nothing is
// scanned, so no scan runs unguarded; a holder that died counts as acquired.
// Returns the scan's result, or a failure (with the error number) when the
// mutex could not be created or taken.
platform::Result<bool> scanUnderEepromMutex(const std::function<bool()>& scan);

// The chassis drivers' load and unload notifications (the frame has decided the
// log switch and processName at process attach): every notification logs
// "DllMain(<reason>) from <processName>". The loader always gets success.
bool logDriverLibraryEvent(platform::LibraryEvent event);

// The two chassis-driver calls of this driver, with the exports' arguments;
// each chassis driver defines kDriverCalls once. The exports (driver_frame.cpp)
// run them through guardedExport.
struct DriverCalls {
    std::int32_t (*getCount)(const char* vendor, const char* model, std::int32_t* count);
    std::int32_t (*getBusNumber)(const char* vendor, const char* model, std::int32_t segment,
                                 std::int32_t chassisNumber, std::int32_t* busNumber);
};
extern const DriverCalls kDriverCalls;

// Text of a caller's string argument for a log line: at most 256 bytes of it are
// read ("..." follows a longer one), escaped with escapeLogText; "(null)" for a
// null pointer.
std::string argumentText(const char* text);

}  // namespace talvern::common
