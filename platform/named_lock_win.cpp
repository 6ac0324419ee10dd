/*
 * Implements NamedLock on Windows as a named mutex. createOrOpen turns kLockSecurityDescriptor
 * into a security descriptor and hands it to CreateMutexA, which creates the mutex or opens the
 * existing one; only the handle is kept, and the destructor closes it. wait and tryWait map
 * WaitForSingleObject's results onto LockWait and record an abandoned mutex in
 * previousHolderDied_, and release gives the mutex back. A mutex has no path that could be
 * replaced and no shared page, so no change count exists.
 */
#include "named_lock.h"

#include <windows.h>
#include <sddl.h>

#include <string>

namespace talvern::platform {

NamedLock::~NamedLock() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

std::string NamedLock::location(const std::string& name) { return "mutex " + name; }

std::unique_ptr<NamedLock> NamedLock::createOrOpen(const std::string& name, LockCreateFailure* failure,
                                                   std::uint32_t* errorCode, std::string* reason) {
    *failure = LockCreateFailure::None;
    *errorCode = 0;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kLockSecurityDescriptor, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        *failure = LockCreateFailure::SecurityDescriptor;
        *errorCode = GetLastError();
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    // FALSE asks for no initial ownership, so creating the mutex does not take it; for an existing
    // mutex the handle comes back with ERROR_ALREADY_EXISTS, which counts as success here.
    HANDLE handle = CreateMutexA(&attributes, FALSE, name.c_str());
    // Read before LocalFree, which could overwrite the thread's last error.
    const DWORD error = GetLastError();
    // The descriptor is needed only for the creation call.
    LocalFree(descriptor);
    if (handle == nullptr) {
        *failure = LockCreateFailure::Create;
        *errorCode = error;
        if (reason != nullptr) *reason = "cannot be created or opened (error " + std::to_string(error) + ")";
        // Put back so that lastErrorCode() still reports the creation failure.
        SetLastError(error);
        return nullptr;
    }
    std::unique_ptr<NamedLock> lock(new NamedLock());
    lock->handle_ = handle;
    lock->where_ = location(name);
    return lock;
}

LockWait NamedLock::wait() {
    failure_.clear();
    switch (WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE)) {
        case WAIT_OBJECT_0: return LockWait::Acquired;
        // An abandoned wait still grants ownership, so release must follow.
        case WAIT_ABANDONED:
            previousHolderDied_ = true;
            return LockWait::PreviousHolderDied;
        default: {
            const DWORD error = GetLastError();
            failure_ = "cannot be waited for (error " + std::to_string(error) + ")";
            SetLastError(error);
            return LockWait::Failed;
        }
    }
}

bool NamedLock::lostWhileHeld() const { return false; }

LockWait NamedLock::tryWait() {
    switch (WaitForSingleObject(static_cast<HANDLE>(handle_), 0)) {
        case WAIT_OBJECT_0: return LockWait::Acquired;
        case WAIT_ABANDONED:
            previousHolderDied_ = true;
            return LockWait::PreviousHolderDied;
        // With a zero timeout a held mutex gives WAIT_TIMEOUT at once, and nothing is owned.
        case WAIT_TIMEOUT: return LockWait::Busy;
        default: {
            const DWORD error = GetLastError();
            failure_ = "cannot be waited for (error " + std::to_string(error) + ")";
            SetLastError(error);
            return LockWait::Failed;
        }
    }
}

void NamedLock::release() { ReleaseMutex(static_cast<HANDLE>(handle_)); }

std::optional<std::uint64_t> NamedLock::changeCount() const { return std::nullopt; }

void NamedLock::noteStateWritten() {}

}  // namespace talvern::platform
