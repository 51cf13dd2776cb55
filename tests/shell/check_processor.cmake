# Runs the program on emulated processors: one without SSE4.2 must stop at once
# with the sentence saying so; one with it must get past the check.
if(NOT QEMU)
  message(FATAL_ERROR "qemu-x86_64 is missing (scripts/setup.sh installs qemu-user)")
endif()
# No display for either run: a program that got past the check would otherwise
# open its window under the emulator and never end.
set(ENV{DISPLAY} "")
set(ENV{WAYLAND_DISPLAY} "")
execute_process(COMMAND ${QEMU} -cpu Conroe ${PROGRAM} RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out
                TIMEOUT 60)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "on a processor without SSE4.2: exit status ${status}, expected 1; stderr: ${err}")
endif()
if(NOT err MATCHES "needs a processor with SSE4.2, CLMUL and POPCNT .*lacks SSE4.2, CLMUL, POPCNT\\.")
  message(FATAL_ERROR "on a processor without SSE4.2, standard error was: '${err}'")
endif()
# With the features present the program goes on (and stops later: no display here).
execute_process(COMMAND ${QEMU} -cpu Westmere ${PROGRAM} RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out
                TIMEOUT 60)
if(err MATCHES "needs a processor")
  message(FATAL_ERROR "on a processor with SSE4.2 the check refused: '${err}'")
endif()
