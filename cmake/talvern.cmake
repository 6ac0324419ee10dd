# Build helpers shared by all deliverables.

# Where the libraries install (cmake/install.cmake: lib, or lib/<multiarch> for
# the Debian packages).
set(CMAKE_INSTALL_LIBDIR lib CACHE STRING "Where the libraries, the CMake package and the pkg-config files install")

# Generates ${CMAKE_BINARY_DIR}/generated/git_revision.h with the 40-digit commit
# the tree was built from (all zeros outside a git checkout). It is refreshed on
# every build, so a rebuild after a commit carries the new identifier.
function(talvern_git_revision)
  set(out ${CMAKE_BINARY_DIR}/generated/git_revision.h)
  add_custom_target(talvern_git_revision ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/git_revision.cmake
    BYPRODUCTS ${out}
    COMMENT "Recording the git revision")
  add_library(talvern_revision INTERFACE)
  target_include_directories(talvern_revision INTERFACE ${CMAKE_BINARY_DIR}/generated)
  add_dependencies(talvern_revision talvern_git_revision)
  # Make the header exist at configure time so IDEs and the first build see it.
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${out}
                  -P ${CMAKE_SOURCE_DIR}/cmake/git_revision.cmake)
endfunction()

# Adds a GoogleTest program; under the win32 preset it runs through the Wine runner.
function(talvern_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "${name}."
                       PROPERTIES TIMEOUT 300)
endfunction()

# Compiles the common log, mutex creation and library frame into `target` with
# the settings of deliverable KIND (TRIGGER_MANAGER, SWITCH_DRIVER or
# BRIDGE_DRIVER). With LOG_ONLY the frame (the library entry point, which calls
# the library's own handleLibraryEvent) is left out.
function(talvern_add_common target kind)
  cmake_parse_arguments(C "LOG_ONLY" "" "" ${ARGN})
  target_sources(${target} PRIVATE ${TALVERN_COMMON_SOURCES})
  if(NOT C_LOG_ONLY)
    target_sources(${target} PRIVATE ${TALVERN_COMMON_DIR}/library_frame.cpp)
    if(NOT kind STREQUAL "TRIGGER_MANAGER")
      target_sources(${target} PRIVATE ${TALVERN_COMMON_DIR}/driver_frame.cpp)
    endif()
  endif()
  target_include_directories(${target} PUBLIC ${TALVERN_COMMON_DIR})
  target_compile_definitions(${target} PUBLIC TALVERN_DELIVERABLE=TALVERN_${kind}
    TALVERN_TRIGGER_MANAGER=1 TALVERN_SWITCH_DRIVER=2 TALVERN_BRIDGE_DRIVER=3)
  target_link_libraries(${target} PUBLIC talvern_platform)
endfunction()

# Settings every deliverable shares: the file name of each platform, only the
# PXISA entry points exported (a version script on Linux: libstdc++ declares its
# templates with default visibility, so hidden visibility alone lets some slip
# out), a test that the built library exports exactly EXPORTS and, on
# Windows, imports only system DLLs, and a test that none of its symbols is
# test support.
function(talvern_deliverable target)
  cmake_parse_arguments(D "" "" "EXPORTS" ${ARGN})
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
  else()
    target_link_options(${target} PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  endif()
  talvern_sdk_library(${target} EXPORTS ${D_EXPORTS})
  if(BUILD_TESTING)
    list(JOIN D_EXPORTS "," expected)
    if(WIN32)
      set(tool ${CMAKE_OBJDUMP})
    else()
      find_program(TALVERN_NM nm REQUIRED)
      set(tool ${TALVERN_NM})
    endif()
    add_test(NAME ${target}.exports
             COMMAND ${CMAKE_COMMAND} -DTOOL=${tool} -DWINDOWS=${WIN32} -DLIBRARY=$<TARGET_FILE:${target}>
                     -DEXPECTED=${expected} -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
    if(WIN32)
      set(nm ${CMAKE_NM})
    else()
      set(nm ${TALVERN_NM})
    endif()
    add_test(NAME ${target}.no_test_code
             COMMAND ${CMAKE_COMMAND} -DTOOL=${nm} -DDEBUG_FILE=$<TARGET_FILE:${target}>.debug
                     -P ${PROJECT_SOURCE_DIR}/cmake/check_no_test_code.cmake)
  endif()
endfunction()

# Strips the debug information of a shipped binary into <file>.debug beside it
# (linked back with a .gnu_debuglink section, so debuggers find it), drops the
# symbols nothing needs at run time (the exports and ELF dynamic symbols stay),
# and installs that file only with the "debuginfo" component.
function(talvern_split_debug target destination)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy was not found; it splits the debug information off ${target}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${destination}
          COMPONENT debuginfo EXCLUDE_FROM_ALL)
endfunction()

# A library of the SDK: versioned soname on Linux, the public headers for its
# users, its debug information split off, installed and exported as
# Talvern::<name without TALVERN>, and on Windows a .def and an import library
# for MSVC beside the MinGW one.
function(talvern_sdk_library target)
  cmake_parse_arguments(L "" "" "EXPORTS" ${ARGN})
  string(REGEX REPLACE "^TALVERN" "" export_name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                 $<INSTALL_INTERFACE:include>)
  if(WIN32)
    talvern_split_debug(${target} bin)
  else()
    talvern_split_debug(${target} lib)
  endif()
  install(TARGETS ${target} EXPORT TalvernTargets
          RUNTIME DESTINATION bin COMPONENT runtime
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  if(WIN32)
    talvern_msvc_import_library(${target} ${L_EXPORTS})
    # A version resource with the SDK version, unless the library has its own.
    get_target_property(sources ${target} SOURCES)
    if(NOT sources MATCHES "\\.rc")
      enable_language(RC)
      set(RC_NAME ${target})
      configure_file(${PROJECT_SOURCE_DIR}/cmake/sdk/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
      target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY TALVERN_SDK_LIBRARIES ${target})
endfunction()

# <target>.def and the MSVC import library <target>.lib made from it with
# llvm-dlltool, installed in lib/ beside the MinGW <lib...>.dll.a.
function(talvern_msvc_import_library target)
  find_program(TALVERN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(NOT TALVERN_LLVM_DLLTOOL)
    message(FATAL_ERROR "llvm-dlltool was not found; it makes the MSVC import libraries "
                        "(Debian package llvm, installed by scripts/setup)")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine i386:x86-64)
  else()
    set(machine i386)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/msvc)
  set(def "LIBRARY ${target}.dll\nEXPORTS\n")
  foreach(name IN LISTS ARGN)
    string(APPEND def "    ${name}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/${target}.def CONTENT "${def}" @ONLY)
  add_custom_command(OUTPUT ${dir}/${target}.lib
    COMMAND ${TALVERN_LLVM_DLLTOOL} -m ${machine} -d ${dir}/${target}.def -l ${dir}/${target}.lib
    DEPENDS ${dir}/${target}.def
    COMMENT "Making the MSVC import library ${target}.lib")
  add_custom_target(${target}_msvc_lib ALL DEPENDS ${dir}/${target}.lib)
  install(FILES ${dir}/${target}.def ${dir}/${target}.lib DESTINATION lib COMPONENT development)
endfunction()
