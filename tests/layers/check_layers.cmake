# Builds each layer probe and compares the outcome with the rule:
#   cmake -DBUILD_DIR=<build tree> -DPROBES=<probe|library|header|yes-or-no,...> -P check_layers.cmake
set(broken "")
string(REPLACE "," ";" probe_cases "${PROBES}")
foreach(probe_case IN LISTS probe_cases)
  string(REPLACE "|" ";" fields "${probe_case}")
  list(GET fields 0 probe)
  list(GET fields 1 library)
  list(GET fields 2 header)
  list(GET fields 3 allowed)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${probe}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # GCC: "<header>: No such file or directory"; Clang: "'<header>' file not found".
  string(REGEX MATCH "${header}'?:? ?(No such file or directory|file not found)" not_found
         "${output}")
  if(allowed STREQUAL "yes" AND NOT status EQUAL 0)
    string(APPEND broken "${library} cannot include ${header}:\n${output}\n")
  elseif(allowed STREQUAL "no" AND status EQUAL 0)
    string(APPEND broken "${library} can include ${header}, which its layer must not reach\n")
  elseif(allowed STREQUAL "no" AND NOT not_found)
    string(APPEND broken "${library} with ${header} failed for another reason:\n${output}\n")
  else()
    message(STATUS "${library} ${header}: ${allowed}")
  endif()
endforeach()
if(broken)
  message(FATAL_ERROR "${broken}")
endif()
