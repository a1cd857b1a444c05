# Runs one script through the stand-in host in virtual time and compares what it
# printed with the expected lines.
#   HOST, SCRIPT, EXPECTED: files; EMULATOR: the command that runs HOST, if any
#   EXPECTED_ERROR: instead of EXPECTED, the message of a bad line (exit code 2)
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(
    COMMAND ${emulator} ${HOST} --virtual-time --script -
    INPUT_FILE ${SCRIPT}
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE rc
    TIMEOUT 120)
string(REPLACE "\r" "" out "${out}")
string(REPLACE "\r" "" err "${err}")

if(DEFINED EXPECTED_ERROR)
    file(READ ${EXPECTED_ERROR} wanted)
    if(NOT rc EQUAL 2)
        message(FATAL_ERROR "expected exit code 2 for a bad line, got '${rc}'\n${err}")
    endif()
    if(NOT err STREQUAL wanted)
        message(FATAL_ERROR "expected on standard error:\n${wanted}\ngot:\n${err}")
    endif()
    return()
endif()

if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the host failed with '${rc}':\n${err}\n${out}")
endif()
file(READ ${EXPECTED} wanted)
if(NOT out STREQUAL wanted)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/got.txt "${out}")
    execute_process(COMMAND diff -u ${EXPECTED} ${CMAKE_CURRENT_BINARY_DIR}/got.txt OUTPUT_VARIABLE d)
    message(FATAL_ERROR "output differs from ${EXPECTED}:\n${d}")
endif()
