# Runs the probe: it must exit with 101 and end its standard error with the line
# about the generated configuration.
execute_process(COMMAND ${PROBE} RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT status EQUAL 101)
  message(FATAL_ERROR "exit status ${status}, expected 101; stderr: ${err}")
endif()
string(STRIP "${err}" err)
string(REGEX MATCH "[^\n]*$" last "${err}")
if(NOT last STREQUAL "The generated configuration failed during its creation.")
  message(FATAL_ERROR "last line on standard error was: '${last}'")
endif()
