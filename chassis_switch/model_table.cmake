# The chassis model table: reads and validates chassis_models.csv, and writes it
# out as C++.
#
# Included: defines talvern_read_model_table(). Run as a script:
#   cmake -DTABLE=<csv> [-DOUT=<header>] -P model_table.cmake
# validates TABLE and, when OUT is given, writes the generated header there.
# A table that breaks the rules stops the configure or the build with a message
# naming the line.

cmake_policy(VERSION 3.25)

set(_TALVERN_DIGIT "[0-9]")
set(_TALVERN_HEX "[0-9A-Fa-f]")

function(_talvern_table_error csv lineno text)
  message(FATAL_ERROR "Chassis model table ${csv}, line ${lineno}: ${text}")
endfunction()

# Reads `csv` and sets, in the caller's scope:
#   <prefix>_ROWS          list of rows "part|vendor|subsystem|segments" in table order
#   <prefix>_VENDOR_FIRST  subsystem vendor identifier of the 8- and 13-character part numbers
#   <prefix>_VENDOR_SECOND subsystem vendor identifier of the hyphenated part numbers
#   <prefix>_BRIDGE_<deliverable>  part number of the row that names <deliverable>
function(talvern_read_model_table csv prefix)
  set(d ${_TALVERN_DIGIT})
  set(h ${_TALVERN_HEX})
  set(re_eight "^${d}${d}${d}${d}${d}${d}${d}${d}$")
  set(re_hyphen "^${d}${d}-${d}${d}${d}-${d}${d}${d}$")
  set(re_letter "^${d}${d}${d}${d}${d}${d}${d}${d}[A-Z]${d}${d}${d}${d}$")
  set(re_id "^0x${h}${h}${h}${h}$")
  set(bridge_drivers TALVERNCh8s TALVERNCh)

  if(NOT EXISTS "${csv}")
    message(FATAL_ERROR "Chassis model table ${csv} does not exist")
  endif()
  file(READ "${csv}" content)
  # Lines become list elements, so a ';' (only ever useful in a comment) is
  # kept out of the list's way.
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")

  set(lineno 0)
  set(header_seen FALSE)
  set(rows "")
  set(ids "")
  set(parts "")
  set(count_eight 0)
  set(count_hyphen 0)
  set(count_letter 0)
  set(eight_threes 0)
  set(hyphen_segments "")
  set(vendor_first "")
  set(vendor_second "")
  foreach(line IN LISTS lines)
    math(EXPR lineno "${lineno} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT header_seen)
      if(NOT line STREQUAL "part_number,subsystem_vendor_id,subsystem_id,segment_count,bridge_driver")
        _talvern_table_error("${csv}" ${lineno}
          "the header must be part_number,subsystem_vendor_id,subsystem_id,segment_count,bridge_driver")
      endif()
      set(header_seen TRUE)
      continue()
    endif()
    string(REPLACE "," ";" fields "${line}")
    list(LENGTH fields n)
    if(NOT n EQUAL 5)
      _talvern_table_error("${csv}" ${lineno} "expected 5 comma-separated fields, found ${n}")
    endif()
    list(GET fields 0 part)
    list(GET fields 1 vendor)
    list(GET fields 2 subsystem)
    list(GET fields 3 segments)
    list(GET fields 4 bridge)
    foreach(v part vendor subsystem segments bridge)
      string(STRIP "${${v}}" ${v})
    endforeach()
    if(NOT vendor MATCHES "${re_id}")
      _talvern_table_error("${csv}" ${lineno} "subsystem_vendor_id '${vendor}' is not 0x and four hex digits")
    endif()
    if(NOT subsystem MATCHES "${re_id}")
      _talvern_table_error("${csv}" ${lineno} "subsystem_id '${subsystem}' is not 0x and four hex digits")
    endif()
    string(TOUPPER "${vendor}" vendor_key)
    string(TOUPPER "${subsystem}" subsystem_key)
    if(subsystem_key IN_LIST ids)
      _talvern_table_error("${csv}" ${lineno} "subsystem_id ${subsystem} repeats an earlier row's subsystem identifier")
    endif()
    list(APPEND ids ${subsystem_key})
    if(part IN_LIST parts)
      _talvern_table_error("${csv}" ${lineno} "part number ${part} appears twice")
    endif()
    list(APPEND parts ${part})
    if(NOT segments MATCHES "^[0-9]$")
      _talvern_table_error("${csv}" ${lineno} "segment_count '${segments}' is not a digit")
    endif()

    if(part MATCHES "${re_eight}")
      math(EXPR count_eight "${count_eight} + 1")
      set(form "8-digit")
      set(slot first)
      if(segments EQUAL 3)
        math(EXPR eight_threes "${eight_threes} + 1")
      elseif(NOT (segments EQUAL 1 OR segments EQUAL 2))
        _talvern_table_error("${csv}" ${lineno} "an 8-digit part number has segment_count 1, 2 or 3, not ${segments}")
      endif()
    elseif(part MATCHES "${re_hyphen}")
      math(EXPR count_hyphen "${count_hyphen} + 1")
      set(form "hyphenated")
      set(slot second)
      list(APPEND hyphen_segments ${segments})
    elseif(part MATCHES "${re_letter}")
      math(EXPR count_letter "${count_letter} + 1")
      set(form "13-character")
      set(slot first)
      if(NOT segments EQUAL 0)
        _talvern_table_error("${csv}" ${lineno} "the 13-character part number has segment_count 0, not ${segments}")
      endif()
    else()
      _talvern_table_error("${csv}" ${lineno}
        "part number '${part}' is none of: 8 digits; NN-NNN-NNN; 8 digits, a capital letter and 4 digits")
    endif()

    # The subsystem vendor identifier follows from the part number's form.
    if(vendor_${slot} STREQUAL "")
      set(vendor_${slot} ${vendor_key})
    elseif(NOT vendor_${slot} STREQUAL vendor_key)
      _talvern_table_error("${csv}" ${lineno}
        "a ${form} part number has subsystem_vendor_id ${vendor_${slot}} like the rows before it, not ${vendor}")
    endif()

    if(NOT bridge STREQUAL "")
      if(NOT bridge IN_LIST bridge_drivers)
        _talvern_table_error("${csv}" ${lineno} "bridge_driver '${bridge}' is none of: ${bridge_drivers}")
      endif()
      if(NOT form STREQUAL "8-digit")
        _talvern_table_error("${csv}" ${lineno} "${bridge} needs an 8-digit part number as its model code")
      endif()
      if(DEFINED bridge_${bridge})
        _talvern_table_error("${csv}" ${lineno} "${bridge} is named by a second row")
      endif()
      set(bridge_${bridge} ${part})
    endif()
    list(APPEND rows "${part}|${vendor_key}|${subsystem_key}|${segments}")
  endforeach()

  if(NOT header_seen)
    message(FATAL_ERROR "Chassis model table ${csv} has no header line")
  endif()
  if(NOT count_eight EQUAL 36 OR NOT count_hyphen EQUAL 4 OR NOT count_letter EQUAL 1)
    message(FATAL_ERROR "Chassis model table ${csv}: expected 36 8-digit, 4 hyphenated and 1 13-character part "
                        "numbers, found ${count_eight}, ${count_hyphen} and ${count_letter}")
  endif()
  if(NOT eight_threes EQUAL 1)
    message(FATAL_ERROR "Chassis model table ${csv}: exactly one 8-digit part number has segment_count 3, "
                        "found ${eight_threes}")
  endif()
  list(SORT hyphen_segments)
  if(NOT hyphen_segments STREQUAL "1;2;2;3")
    message(FATAL_ERROR "Chassis model table ${csv}: the hyphenated part numbers have segment counts 1, 2, 2 and 3, "
                        "found ${hyphen_segments}")
  endif()
  if(vendor_first STREQUAL vendor_second)
    message(FATAL_ERROR "Chassis model table ${csv}: the two subsystem vendor identifiers must differ, "
                        "both are ${vendor_first}")
  endif()
  foreach(b IN LISTS bridge_drivers)
    if(NOT DEFINED bridge_${b})
      message(FATAL_ERROR "Chassis model table ${csv}: no row names ${b} in bridge_driver")
    endif()
    set(${prefix}_BRIDGE_${b} ${bridge_${b}} PARENT_SCOPE)
  endforeach()
  set(${prefix}_ROWS "${rows}" PARENT_SCOPE)
  set(${prefix}_VENDOR_FIRST ${vendor_first} PARENT_SCOPE)
  set(${prefix}_VENDOR_SECOND ${vendor_second} PARENT_SCOPE)
endfunction()

# Writes the table read by talvern_read_model_table(<prefix>) as a header.
function(talvern_write_model_header prefix out)
  set(body "")
  foreach(row IN LISTS ${prefix}_ROWS)
    string(REPLACE "|" ";" f "${row}")
    list(GET f 0 part)
    list(GET f 1 vendor)
    list(GET f 2 subsystem)
    list(GET f 3 segments)
    string(APPEND body "    {\"${part}\", ${vendor}, ${subsystem}, ${segments}},\n")
  endforeach()
  string(REPLACE "0X" "0x" body "${body}")
  string(REPLACE "0X" "0x" first "${${prefix}_VENDOR_FIRST}")
  string(REPLACE "0X" "0x" second "${${prefix}_VENDOR_SECOND}")
  set(text "// Generated from chassis_switch/chassis_models.csv at build time; edit the table, not this file.
#pragma once

#include <cstdint>

namespace talvern::chassis_models {

struct ModelRow {
    const char* partNumber;
    std::int32_t subsystemVendorId;
    std::int32_t subsystemId;
    std::int32_t segmentCount;
};

// The two accepted subsystem vendor identifiers.
inline constexpr std::int32_t kFirstSubsystemVendorId = ${first};
inline constexpr std::int32_t kSecondSubsystemVendorId = ${second};

inline constexpr ModelRow kModelRows[] = {
${body}};

}  // namespace talvern::chassis_models
")
  if(EXISTS "${out}")
    file(READ "${out}" old)
  endif()
  if(NOT "${old}" STREQUAL "${text}")
    file(WRITE "${out}" "${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT TABLE)
    message(FATAL_ERROR "usage: cmake -DTABLE=<csv> [-DOUT=<header>] -P model_table.cmake")
  endif()
  talvern_read_model_table("${TABLE}" MODELS)
  if(OUT)
    talvern_write_model_header(MODELS "${OUT}")
  endif()
endif()
