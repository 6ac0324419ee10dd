// ELF constructor/destructor standing in for DllMain.
//
// Linux does not say why a constructor or destructor runs, so the call stack is
// asked: a library loaded at run time has its constructor called from dlopen(),
// and one unloaded at run time has its destructor called from dlclose(). A
// constructor called from anywhere else ran while the program was being loaded
// (a static load); a destructor called from anywhere else runs at process end.
#include <dlfcn.h>
#include <execinfo.h>

#include <cstring>

#include "library_entry.h"

namespace {

bool calledFrom(const char* function) {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    for (int i = 0; i < n; ++i) {
        Dl_info info{};
        if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr &&
            std::strstr(info.dli_sname, function) != nullptr) {
            return true;
        }
    }
    return false;
}

__attribute__((constructor)) void talvernLibraryLoaded() {
    // A load cannot be refused from a constructor; a failed attach leaves the
    // library running without its lock, and the failure is in the log.
    talvern::platform::onLibraryEvent(talvern::platform::LibraryEvent::ProcessAttach, !calledFrom("dlopen"));
}

__attribute__((destructor)) void talvernLibraryUnloaded() {
    talvern::platform::onLibraryEvent(talvern::platform::LibraryEvent::ProcessDetach, !calledFrom("dlclose"));
}

}  // namespace
