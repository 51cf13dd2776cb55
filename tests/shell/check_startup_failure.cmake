# Runs the probe: it must exit with 101 and end its standard error with the line
# about the generated configuration.
execute_process(COMMAND ${PROBE} ${PROBE_ARG} RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT status EQUAL 101)
  message(FATAL_ERROR "exit status ${status}, expected 101; stderr: ${err}")
endif()
string(STRIP "${err}" err)
string(REGEX MATCH "[^\n]*$" last "${err}")
if(NOT last STREQUAL "The generated configuration failed during its creation.")
  message(FATAL_ERROR "last line on standard error was: '${last}'")
endif()
if(PROBE_ARG STREQUAL "throw" AND NOT err MATCHES "the configuration could not be assembled")
  message(FATAL_ERROR "the exception's text is not on standard error: '${err}'")
endif()
