# Cross build for Windows on i686: see mingw-toolchain.cmake.
set(TALVERN_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
