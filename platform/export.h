// Marks the PXISA entry points as the only symbols a library exports.
#pragma once

#if defined(_WIN32)
#define TALVERN_EXPORT __declspec(dllexport)
#else
#define TALVERN_EXPORT __attribute__((visibility("default")))
#endif
