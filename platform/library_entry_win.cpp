// The DLL entry point; forwards the loader's notifications.
#include <windows.h>

#include "library_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    using talvern::platform::LibraryEvent;
    // lpReserved is non-null for a static load and for process termination.
    const bool withProgram = reserved != nullptr;
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            return talvern::platform::onLibraryEvent(LibraryEvent::ProcessAttach, withProgram) ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            talvern::platform::onLibraryEvent(LibraryEvent::ProcessDetach, withProgram);
            return TRUE;
        case DLL_THREAD_ATTACH:
            talvern::platform::onLibraryEvent(LibraryEvent::ThreadAttach, false);
            return TRUE;
        case DLL_THREAD_DETACH:
            talvern::platform::onLibraryEvent(LibraryEvent::ThreadDetach, false);
            return TRUE;
        default:
            return TRUE;
    }
}
