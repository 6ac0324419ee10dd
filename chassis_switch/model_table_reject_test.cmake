# CTest case: applies one mutation to a copy of the model table and checks that
# the table validation rejects it with the expected message (or, for the
# mutation "none", accepts it).
#   cmake -DTABLE=<csv> -DVALIDATOR=<model_table.cmake> -DWORK=<dir>
#         -DFROM=<text> -DTO=<text> -DEXPECT=<regex> -P model_table_reject_test.cmake
file(READ "${TABLE}" content)
if(NOT FROM STREQUAL "")
  string(FIND "${content}" "${FROM}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the table does not contain '${FROM}'; the test no longer mutates anything")
  endif()
  string(REPLACE "${FROM}" "${TO}" content "${content}")
endif()
string(MD5 tag "${FROM}->${TO}")
file(MAKE_DIRECTORY "${WORK}")
set(copy "${WORK}/models_${tag}.csv")
file(WRITE "${copy}" "${content}")
execute_process(COMMAND ${CMAKE_COMMAND} -DTABLE=${copy} -P ${VALIDATOR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE "${copy}")
string(REGEX REPLACE "[ \n]+" " " err_line "${err}")
if(EXPECT STREQUAL "")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the table was rejected: ${err}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "the mutated table ('${FROM}' -> '${TO}') was accepted")
elseif(NOT err_line MATCHES "${EXPECT}")
  message(FATAL_ERROR "rejected, but not for the expected reason '${EXPECT}': ${err}")
endif()
