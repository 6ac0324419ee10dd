# Cross build for Windows on x86_64: see mingw-toolchain.cmake.
set(TALVERN_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
