/* Calling convention and symbol visibility of the Talvern libraries' entry
 * points. Every entry point is a C function with the C calling convention
 * (cdecl), exported undecorated. Programs that use the libraries include the
 * API headers as they are; the libraries define TALVERN_BUILDING_<LIBRARY>
 * while they are built. */
#ifndef TALVERN_API_H
#define TALVERN_API_H

#include <stdint.h>

#include "version.h"

#if defined(_WIN32)
#define TALVERN_CALL __cdecl
#define TALVERN_DLLEXPORT __declspec(dllexport)
#define TALVERN_DLLIMPORT __declspec(dllimport)
#else
#define TALVERN_CALL
#define TALVERN_DLLEXPORT __attribute__((visibility("default")))
#define TALVERN_DLLIMPORT
#endif

#endif /* TALVERN_API_H */
