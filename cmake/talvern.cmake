# Build helpers shared by all deliverables.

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

# Compiles the common log and mutex creation into `target` with the settings of
# deliverable KIND (TRIGGER_MANAGER, SWITCH_DRIVER or BRIDGE_DRIVER).
function(talvern_add_common target kind)
  target_sources(${target} PRIVATE ${TALVERN_COMMON_SOURCES})
  if(NOT kind STREQUAL "TRIGGER_MANAGER")
    target_sources(${target} PRIVATE ${TALVERN_COMMON_DIR}/driver_frame.cpp)
  endif()
  target_include_directories(${target} PUBLIC ${TALVERN_COMMON_DIR})
  target_compile_definitions(${target} PUBLIC TALVERN_DELIVERABLE=TALVERN_${kind}
    TALVERN_TRIGGER_MANAGER=1 TALVERN_SWITCH_DRIVER=2 TALVERN_BRIDGE_DRIVER=3)
  target_link_libraries(${target} PUBLIC talvern_platform)
endfunction()

# Settings every deliverable shares: the file name of each platform, only the
# PXISA entry points exported (a version script on Linux: libstdc++ declares its
# templates with default visibility, so hidden visibility alone lets some slip
# out), and a test that the built library exports exactly EXPORTS and, on
# Windows, imports only system DLLs.
function(talvern_deliverable target)
  cmake_parse_arguments(D "" "" "EXPORTS" ${ARGN})
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
  else()
    target_link_options(${target} PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  endif()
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
  endif()
endfunction()
