// The library frame: what happens at load and unload, and the lock and cache
// read that open every exported call.
#include <memory>
#include <string>

#include "git_revision.h"
#include "library_frame.h"
#include "log.h"
#include "named_lock.h"
#include "settings.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {


}  // namespace

const char* versionText() { return "1.0($Id: " TALVERN_GIT_REVISION " $)"; }

std::string processName() { return common::processName.str(); }


CallFrame::CallFrame(const char* name, EntryLines* entry, FrameAccess access) {
    // Without the lock nothing may change: a lock that could not be created at
    // load is tried again (the path may have been put right since), and a call
    // that still has none is refused.
    if (common::openGlobalMutex() == nullptr) {
        if (entry != nullptr) entry->write(true);
        logLocked(name, ": no global mutex, call refused: ", platform::NamedLock::location(common::kSettings.mutexName), " cannot be used");
        throw CallRefused{};
    }
    const platform::LockWait wait = common::globalMutex->wait();
    if (wait == platform::LockWait::Failed) {
        const std::string why = common::globalMutex->where() + " " + common::globalMutex->failure();
        common::globalMutex->release();
        // The opening lines try the lock themselves, as any line written
        // without it, and say so when they cannot have it either.
        if (entry != nullptr) entry->write(true);
        logLocked(name, ": failed to lock global mutex, call refused: ", why);
        throw CallRefused{};
    }
    if (wait == platform::LockWait::PreviousHolderDied) {
        previousHolderDied_ = true;
        // Reported by the first wait that meets the dead holder: the one for
        // the opening lines, when there are any.
        if (entry != nullptr && !entry->empty()) {
            logLocked("WriteLogFile: failed to lock global mutex: ", platform::lockWaitCode(wait));
        } else {
            logLocked(name, ": failed to lock global mutex: ", platform::lockWaitCode(wait));
        }
    }
    if (entry != nullptr) entry->write(false);
    if (access == FrameAccess::Look) return;
    // A constructor that throws never reaches the destructor, and the lock
    // would stay held by this thread for good.
    try {
        if (!readCache()) throw CallRefused{};
        // A process that died holding the mutex may have recorded a route and
        // not programmed it, or programmed a bridge and not yet written the
        // state; shadows that disagree with the records come from such a
        // moment or from a damaged image. Either way the bridges are read back
        // and the records made to follow them before anything is programmed:
        // stale shadows would undo or redo lines at the next change of a
        // bridge. Only this recovery clears a dead holder's mark; a call that
        // could not write the result leaves it for the next one.
        const bool holderDied = common::globalMutex != nullptr && common::globalMutex->previousHolderDied();
        const bool disagree = !holderDied && !shadowsMatchRecords();
        if (holderDied || disagree) {
            if (disagree) logLocked(name, ": the bridge shadows disagree with the recorded routes: reading the bridges back");
            reconcileRoutes();
            if (writeCache() && holderDied) common::globalMutex->clearPreviousHolderDied();
        }
    } catch (...) {
        if (common::globalMutex != nullptr) common::globalMutex->release();
        throw;
    }
}

CallFrame::~CallFrame() {
    if (common::globalMutex != nullptr) common::globalMutex->release();
}

}  // namespace talvern::trm

namespace talvern::common {

bool handleLibraryEvent(platform::LibraryEvent event, bool loadedWithProgram) {
    using platform::LibraryEvent;
    switch (event) {
        case LibraryEvent::ProcessAttach: {
            // The handle stays open until the library is unloaded.
            if (openGlobalMutex() == nullptr) {
                trm::logLocked("DllMain(DLL_PROCESS_ATTACH): failed to create/open global mutex");
                return false;
            }
            trm::logUnlocked("DllMain(DLL_PROCESS_ATTACH) from ", processName.str(), (loadedWithProgram ? " Static call!" : " Dynnamic call!"));
            return true;
        }
        // The loader lock is held here, and a thread of this process that holds
        // the global mutex may be waiting for it (loading the system module):
        // these lines never wait for the mutex.
        case LibraryEvent::ThreadAttach:
            WriteLogFileWithoutWaiting("DllMain(DLL_THREAD_ATTACH) from " + processName.str());
            return true;
        case LibraryEvent::ThreadDetach:
            WriteLogFileWithoutWaiting("DllMain(DLL_THREAD_DETACH) from " + processName.str());
            return true;
        case LibraryEvent::ProcessDetach:
            trm::logUnlocked("DllMain(DLL_PROCESS_DETACH) from ", processName.str(), (loadedWithProgram ? " Process termincating" : " FreeLibrary()!"));
            // Unloaded at run time: the process goes on, and the handle would
            // stay open once per load. At process end other threads may still
            // be inside a call, and the system closes it anyway.
            if (!loadedWithProgram) {
                trm::closeStateFile();
                closeGlobalMutex();
            }
            return true;
    }
    return true;
}

}  // namespace talvern::common
