# Chassis driver tests that need more than one module: the fake PCI trees
# through the real sysfs code, and the shared libraries loaded at run time.
set(fake_pci_dir ${PROJECT_SOURCE_DIR}/sim/fake_pci)
if(NOT WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(python ${Python3_EXECUTABLE})
else()
  set(python "")
endif()

talvern_add_test(chassis_switch_library_test SOURCES chassis_switch_library_test.cpp
                 LIBS talvern_platform talvern_test_support)
add_dependencies(chassis_switch_library_test TALVERNChDrSw)
talvern_add_test(chassis_bridge_library_test SOURCES chassis_bridge_library_test.cpp
                 LIBS talvern_platform talvern_test_support)
add_dependencies(chassis_bridge_library_test TALVERNCh8s TALVERNCh library_host)
# The model codes, from the one model table.
target_link_libraries(chassis_bridge_library_test PRIVATE chassis_model_table)
talvern_add_test(chassis_pxictl_test SOURCES chassis_pxictl_test.cpp
                 LIBS talvern_platform talvern_test_support chassis_model_table)
add_dependencies(chassis_pxictl_test pxictl)
set(chassis_test_programs chassis_switch_library_test chassis_bridge_library_test chassis_pxictl_test)

if(NOT WIN32)
  talvern_add_test(chassis_fake_trees_test SOURCES chassis_fake_trees_test.cpp
                   LIBS chassis_switch_logic talvern_test_pci talvern_test_support)
  list(APPEND chassis_test_programs chassis_fake_trees_test)
endif()

foreach(t IN LISTS chassis_test_programs)
  target_compile_definitions(${t} PRIVATE TALVERN_PYTHON="${python}" TALVERN_FAKE_PCI_DIR="${fake_pci_dir}")
endforeach()

if(WIN32)
  talvern_add_test(chassis_switch_version_test SOURCES chassis_switch_version_test.cpp
                   LIBS talvern_test_support version)
  add_dependencies(chassis_switch_version_test TALVERNChDrSw)
endif()
