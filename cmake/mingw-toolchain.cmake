# Cross build for Windows with Debian's mingw-w64 (posix thread model). The
# per-architecture toolchain files set TALVERN_MINGW_TRIPLET and include this.
if(NOT TALVERN_MINGW_TRIPLET)
  message(FATAL_ERROR "TALVERN_MINGW_TRIPLET is not set: use toolchain-<triplet>.cmake")
endif()
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${TALVERN_MINGW_TRIPLET}")
set(TOOLCHAIN_PREFIX ${TALVERN_MINGW_TRIPLET})
# A missing compiler stops the configure step with the packages that bring it.
string(REPLACE "_" "-" talvern_mingw_package_arch "${CMAKE_SYSTEM_PROCESSOR}")
find_program(TALVERN_MINGW_CXX_${CMAKE_SYSTEM_PROCESSOR} ${TOOLCHAIN_PREFIX}-g++-posix)
if(NOT TALVERN_MINGW_CXX_${CMAKE_SYSTEM_PROCESSOR})
  message(FATAL_ERROR "${TOOLCHAIN_PREFIX}-g++-posix was not found: this preset needs the "
                      "${CMAKE_SYSTEM_PROCESSOR} mingw-w64 compiler (Debian packages "
                      "g++-mingw-w64-${talvern_mingw_package_arch}-posix, "
                      "gcc-mingw-w64-${talvern_mingw_package_arch}-posix; scripts/setup installs them)")
endif()
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Link the runtime in statically so the DLLs and programs import only system DLLs
# (without -static a libwinpthread-1.dll import remains).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Test programs run under Wine through this runner (it picks the 64-bit loader
# for 64-bit programs).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
