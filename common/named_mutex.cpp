/*
 * Creates or opens the deliverable's named mutex, using the name from kSettings, and returns
 * whatever NamedLock::createOrOpen gave back. Each failure kind that call reports becomes one or
 * two log lines under the creator's name.
 */
#include "named_mutex.h"

#include <string>

#include "log.h"
#include "settings.h"

namespace talvern::common {

std::unique_ptr<platform::NamedLock> createNamedMutex() {
    const std::string name = kSettings.creatorName;
    if (kSettings.creatorLogsEntry) WriteLogFile(name + "()", false);
    platform::LockCreateFailure failure = platform::LockCreateFailure::None;
    std::uint32_t error = 0;
    std::string reason;
    auto lock = platform::NamedLock::createOrOpen(kSettings.mutexName, &failure, &error, &reason);
    if (failure == platform::LockCreateFailure::SecurityDescriptor) {
        WriteLogFile(name + ": failed to create security descriptor", false);
    } else if (failure == platform::LockCreateFailure::Create) {
        // A create failure writes two lines. The first gives the numeric platform error. The
        // second gives the mutex location and the reason text that createOrOpen filled in.
        WriteLogFile(name + kSettings.createFailedText + std::to_string(error) + ")", false);
        WriteLogFile(name + ": " + platform::NamedLock::location(kSettings.mutexName) + " refused: it " + reason,
                     false);
    }
    return lock;
}

}  // namespace talvern::common
