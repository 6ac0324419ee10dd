// The library frame: what happens at load and unload, and the lock and cache
// read that open every exported call.
#include <memory>
#include <string>

#include "files.h"
#include "git_revision.h"
#include "host_name.h"
#include "host_process.h"
#include "last_error.h"
#include "library_entry.h"
#include "log.h"
#include "named_lock.h"
#include "named_mutex.h"
#include "paths.h"
#include "settings.h"
#include "trigger_manager_internal.h"

namespace talvern::trm {

namespace {

common::HostName g_processName;

}  // namespace

const char* versionText() { return "1.0($Id: " TALVERN_GIT_REVISION " $)"; }

std::string processName() { return g_processName.str(); }


CallFrame::CallFrame(const char* name, EntryLines* entry) {
    // Without the lock nothing may change: a lock that could not be created at
    // load is tried again (the path may have been put right since), and a call
    // that still has none is refused.
    if (common::globalMutex == nullptr) common::globalMutex = common::createNamedMutex().release();
    if (common::globalMutex == nullptr) {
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
        // Reported by the first wait that meets the dead holder: the one for
        // the opening lines, when there are any.
        if (entry != nullptr && !entry->empty()) {
            logLocked("WriteLogFile: failed to lock global mutex: ", platform::lockWaitCode(wait));
        } else {
            logLocked(name, ": failed to lock global mutex: ", platform::lockWaitCode(wait));
        }
    }
    if (entry != nullptr) entry->write(false);
    // A constructor that throws never reaches the destructor, and the lock
    // would stay held by this thread for good.
    try {
        if (!readCache()) throw CallRefused{};
        // A process that died holding the mutex may have written bridge
        // registers and not yet the state: the shadows are read back, or the
        // next change of that bridge would write stale bits for its other lines.
        if (common::globalMutex != nullptr && common::globalMutex->takePreviousHolderDied()) {
            cacheTrigegrState();
            writeCache();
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

namespace talvern::platform {

bool onLibraryEvent(LibraryEvent event, bool loadedWithProgram) {
    using trm::g_processName;
    switch (event) {
        case LibraryEvent::ProcessAttach: {
            common::decideLogging();
            if (common::loggingEnabled) {
                if (auto path = hostExecutablePath()) g_processName = *path;
            }
            // The handle stays open until the library is unloaded.
            if (common::globalMutex == nullptr) common::globalMutex = common::createNamedMutex().release();
            if (common::globalMutex == nullptr) {
                trm::logLocked("DllMain(DLL_PROCESS_ATTACH): failed to create/open global mutex");
                return false;
            }
            trm::logUnlocked("DllMain(DLL_PROCESS_ATTACH) from ", g_processName.str(), (loadedWithProgram ? " Static call!" : " Dynnamic call!"));
            return true;
        }
        // The loader lock is held here, and a thread of this process that holds
        // the global mutex may be waiting for it (loading the system module):
        // these lines never wait for the mutex.
        case LibraryEvent::ThreadAttach:
            common::WriteLogFileWithoutWaiting("DllMain(DLL_THREAD_ATTACH) from " + g_processName.str());
            return true;
        case LibraryEvent::ThreadDetach:
            common::WriteLogFileWithoutWaiting("DllMain(DLL_THREAD_DETACH) from " + g_processName.str());
            return true;
        case LibraryEvent::ProcessDetach:
            trm::logUnlocked("DllMain(DLL_PROCESS_DETACH) from ", g_processName.str(), (loadedWithProgram ? " Process termincating" : " FreeLibrary()!"));
            // Unloaded at run time: the process goes on, and the handle would
            // stay open once per load. At process end other threads may still
            // be inside a call, and the system closes it anyway.
            if (!loadedWithProgram) {
                trm::closeStateFile();
                delete common::globalMutex;
                common::globalMutex = nullptr;
            }
            return true;
    }
    return true;
}

}  // namespace talvern::platform
