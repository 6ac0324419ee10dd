# The installed SDK: public headers, the four libraries, pxictl, simctl and the
# simulated system module, the sample description files and the README; a CMake
# package (find_package(Talvern CONFIG)) and pkg-config files; CPack packages of
# the same tree.
#
# Layout: bin/ programs (and the DLLs on Windows), lib/ the Linux libraries and
# the import libraries, include/talvern/, lib/cmake/Talvern/, lib/pkgconfig/,
# share/talvern/samples/, share/doc/talvern/; on Linux also share/man/man1/ and
# share/bash-completion/completions/.
#
# CMAKE_INSTALL_LIBDIR (default lib) moves the libraries, the CMake package and
# the pkg-config files: scripts/package sets lib/<multiarch> for the Debian
# packages. TALVERN_SYSTEM_INSTALL drops the programs' run path (a system
# installation finds the libraries through the dynamic linker) and puts the
# simulated module in LIBDIR/talvern, beside no public library.
include(CMakePackageConfigHelpers)
option(TALVERN_SYSTEM_INSTALL "Install for the system's own directories (Debian packages)" OFF)
set(libdir ${CMAKE_INSTALL_LIBDIR})
if(TALVERN_SYSTEM_INSTALL)
  set(plugin_dir ${libdir}/talvern)
else()
  set(plugin_dir ${libdir})
endif()
# pxictl and simctl look for the libraries and the simulated module there too
# (relative to their own directory's parent).
target_compile_definitions(pxictl PRIVATE TALVERN_INSTALL_LIBDIR="${libdir}")
target_compile_definitions(simctl PRIVATE TALVERN_INSTALL_PLUGIN_DIR="${plugin_dir}")

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/talvern DESTINATION include COMPONENT development)

# pxictl and simctl find the libraries beside themselves or in ../LIBDIR.
if(NOT TALVERN_SYSTEM_INSTALL)
  set_target_properties(pxictl simctl PROPERTIES INSTALL_RPATH "$ORIGIN/../${libdir}")
endif()
install(TARGETS pxictl simctl RUNTIME DESTINATION bin COMPONENT runtime)
install(TARGETS TALVERNSimSystemModule
        RUNTIME DESTINATION bin COMPONENT runtime
        LIBRARY DESTINATION ${plugin_dir} COMPONENT runtime)
# Linux: the system module for real chassis, its set-up tool and the udev rule
# that lets the group talvern open /dev/i2c-N.
if(TARGET TALVERNI2cSystemModule)
  target_compile_definitions(talvern-i2c PRIVATE TALVERN_INSTALL_PLUGIN_DIR="${plugin_dir}")
  if(NOT TALVERN_SYSTEM_INSTALL)
    set_target_properties(talvern-i2c PROPERTIES INSTALL_RPATH "$ORIGIN/../${libdir}")
  endif()
  install(TARGETS TALVERNI2cSystemModule LIBRARY DESTINATION ${plugin_dir} COMPONENT runtime)
  install(TARGETS talvern-i2c RUNTIME DESTINATION bin COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/i2c_module/60-talvern-i2c.rules DESTINATION lib/udev/rules.d COMPONENT runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/sim/pxisys.ini ${PROJECT_SOURCE_DIR}/sim/pxiesys.ini
        DESTINATION share/talvern/samples COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/talvern COMPONENT runtime)
if(NOT WIN32)
  # Makes /run/talvern and the lock files at boot (systemd-tmpfiles); the
  # package's post-install step makes them at once.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/talvern.conf DESTINATION lib/tmpfiles.d COMPONENT runtime)
  # Linux: the manual pages, made by help2man from the programs' --help texts and
  # the extra sections in tools/man/NAME.h2m, and pxictl's bash completion.
  find_program(HELP2MAN help2man)
  if(NOT HELP2MAN)
    message(FATAL_ERROR "help2man was not found; it makes the manual pages (Debian package help2man)")
  endif()
  set(man_pages)
  set(man_programs pxictl simctl)
  if(TARGET talvern-i2c)
    list(APPEND man_programs talvern-i2c)
  endif()
  foreach(program IN LISTS man_programs)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
              --version-string=${PROJECT_VERSION} --source=Talvern --manual="User Commands"
              --include=${PROJECT_SOURCE_DIR}/tools/man/${program}.h2m
              --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/tools/man/${program}.h2m
      COMMENT "Making the manual page ${program}(1)"
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION share/man/man1 COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/pxictl
          DESTINATION share/bash-completion/completions COMPONENT runtime)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/doc/talvern/examples COMPONENT development)

# The CMake package.
install(EXPORT TalvernTargets NAMESPACE Talvern:: DESTINATION ${libdir}/cmake/Talvern COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/sdk/TalvernConfig.cmake.in
  ${CMAKE_BINARY_DIR}/sdk/TalvernConfig.cmake INSTALL_DESTINATION ${libdir}/cmake/Talvern)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/TalvernConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/sdk/TalvernConfig.cmake ${CMAKE_BINARY_DIR}/sdk/TalvernConfigVersion.cmake
        DESTINATION ${libdir}/cmake/Talvern COMPONENT development)

# One pkg-config file per library, relocatable (prefix from the file's own place).
get_property(sdk_libraries GLOBAL PROPERTY TALVERN_SDK_LIBRARIES)
# The prefix seen from LIBDIR/pkgconfig: ../.. for lib, ../../.. for lib/<multiarch>.
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /prefix/${libdir}/pkgconfig /prefix)
set(PC_LIBDIR ${libdir})
foreach(library IN LISTS sdk_libraries)
  string(REGEX REPLACE "^TALVERN" "" short ${library})
  string(TOLOWER "talvern-${short}" pc_name)
  set(PC_LIBRARY ${library})
  set(PC_VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/sdk/talvern.pc.in ${CMAKE_BINARY_DIR}/sdk/${pc_name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/sdk/${pc_name}.pc DESTINATION ${libdir}/pkgconfig COMPONENT development)
endforeach()

# Archives: ZIP on Windows, .tar.gz on Linux; the debug information stays out
# of them. The Debian packages are split from a system installation by
# cmake/debian/make-packages (scripts/package).
set(CPACK_PACKAGE_NAME talvern-sdk)
set(CPACK_PACKAGE_VENDOR "Talvern")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Talvern PXI Express chassis libraries, headers and tools")
set(CPACK_PACKAGE_CONTACT "Talvern chassis software <chassis-software@talvern.invalid>")
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
