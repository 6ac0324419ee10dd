# The installed SDK: public headers, the four libraries, pxictl, simctl and the
# simulated system module, the sample description files and the README; a CMake
# package (find_package(Talvern CONFIG)) and pkg-config files; CPack packages of
# the same tree.
#
# Layout: bin/ programs (and the DLLs on Windows), lib/ the Linux libraries and
# the import libraries, include/talvern/, lib/cmake/Talvern/, lib/pkgconfig/,
# share/talvern/samples/, share/doc/talvern/.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/talvern DESTINATION include COMPONENT development)

# pxictl and simctl find the libraries beside themselves or in ../lib.
set_target_properties(pxictl simctl PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS pxictl simctl RUNTIME DESTINATION bin COMPONENT runtime)
install(TARGETS TALVERNSimSystemModule
        RUNTIME DESTINATION bin COMPONENT runtime
        LIBRARY DESTINATION lib COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/sim/pxisys.ini ${PROJECT_SOURCE_DIR}/sim/pxiesys.ini
        DESTINATION share/talvern/samples COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/talvern COMPONENT runtime)
if(NOT WIN32)
  # Makes /run/talvern and the lock files at boot (systemd-tmpfiles); the
  # package's post-install step makes them at once.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/talvern.conf DESTINATION lib/tmpfiles.d COMPONENT runtime)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/doc/talvern/examples COMPONENT development)

# The CMake package.
install(EXPORT TalvernTargets NAMESPACE Talvern:: DESTINATION lib/cmake/Talvern COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/sdk/TalvernConfig.cmake.in
  ${CMAKE_BINARY_DIR}/sdk/TalvernConfig.cmake INSTALL_DESTINATION lib/cmake/Talvern)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/TalvernConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/sdk/TalvernConfig.cmake ${CMAKE_BINARY_DIR}/sdk/TalvernConfigVersion.cmake
        DESTINATION lib/cmake/Talvern COMPONENT development)

# One pkg-config file per library, relocatable (prefix from the file's own place).
get_property(sdk_libraries GLOBAL PROPERTY TALVERN_SDK_LIBRARIES)
foreach(library IN LISTS sdk_libraries)
  string(REGEX REPLACE "^TALVERN" "" short ${library})
  string(TOLOWER "talvern-${short}" pc_name)
  set(PC_LIBRARY ${library})
  set(PC_VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/sdk/talvern.pc.in ${CMAKE_BINARY_DIR}/sdk/${pc_name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/sdk/${pc_name}.pc DESTINATION lib/pkgconfig COMPONENT development)
endforeach()

# Packages: ZIP on Windows, .tar.gz and .deb on Linux; the debug information
# stays out of them.
set(CPACK_PACKAGE_NAME talvern-sdk)
set(CPACK_PACKAGE_VENDOR "Talvern")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Talvern PXI Express chassis libraries, headers and tools")
set(CPACK_PACKAGE_CONTACT "Talvern chassis software <chassis-software@talvern.invalid>")
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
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
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1")
  # Creates the group whose members share the trigger manager (README: Security model).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst)
endif()
include(CPack)
