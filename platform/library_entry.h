// Load and unload notifications of a shared library.
//
// Each deliverable defines onLibraryEvent() once; the platform's entry point
// (DllMain on Windows, an ELF constructor/destructor pair on Linux) calls it.
// Linux has no per-thread notifications, so ThreadAttach/ThreadDetach only ever
// arrive on Windows.
#pragma once

namespace talvern::platform {

enum class LibraryEvent { ProcessAttach, ProcessDetach, ThreadAttach, ThreadDetach };

// `loadedWithProgram`: for ProcessAttach, true when the library was loaded with
// the program (a static load) rather than at run time; for ProcessDetach, true
// when the process is ending rather than the library being unloaded at run time.
// Returning false from ProcessAttach refuses the load where the platform allows.
bool onLibraryEvent(LibraryEvent event, bool loadedWithProgram);

}  // namespace talvern::platform
