# cmake -P script: fails when the full symbol table of a shipped library
# (DEBUG_FILE, the debug information split off beside it, which keeps every
# symbol the stripped library drops) names test support: the in-memory PCI
# tree, the test hook that chooses a tree, or anything of talvern::test.
execute_process(COMMAND ${TOOL} -C ${DEBUG_FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${DEBUG_FILE}")
endif()
string(REGEX MATCHALL "[^\n]*(FixtureTree|FixtureSet|setActiveTree|talvern::test::|TrmTest|SimChassisTest|ChassisTest)[^\n]*"
       found "${dump}")
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "${DEBUG_FILE} holds test support:\n  ${found}")
endif()
message(STATUS "${DEBUG_FILE}: no test support")
