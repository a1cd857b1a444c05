# Runs one script through the stand-in host in virtual time and compares what it
# printed with the expected lines.
#   HOST, SCRIPT, EXPECTED: files; EMULATOR: the command that runs HOST, if any
#   EXPECTED_ERROR: instead of EXPECTED, the message of a bad line (exit code 2)
#   PLUGIN: instead of virtual time, load this plug-in library (--plugin) and run in
#     real time; its worker's lines then come in their own order beside the host's
#     results, so both sides are compared sorted
#   DRIVER: with PLUGIN, the handset is the virtual driver's (--handset wine-driver);
#     the idle clock is redrawn as often as real time gives, and shows the time of day,
#     so its frames are left out on both sides
#   HANDSET: with PLUGIN, instead of DRIVER, the handset of this kind (--handset usb:
#     the USB gadget in the USB tests' virtual machine); its idle clock frames are left
#     out as the driver's are, once at least one has shown today's date; a scenario
#     that expects no report at all (a handset that takes none) gets none, and no
#     clock frame is left out
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
set(mode --virtual-time)
if(DEFINED PLUGIN)
    set(library ${PLUGIN})
    if(emulator AND library MATCHES "^/")
        # Under Wine the root of the Linux file system is drive Z:.
        string(REPLACE "/" "\\" library "Z:${library}")
    endif()
    set(mode --plugin ${library})
    if(DRIVER)
        list(APPEND mode --handset wine-driver)
    elseif(DEFINED HANDSET)
        list(APPEND mode --handset ${HANDSET})
        set(DRIVER 1)
        set(clock_wanted 1)
    endif()
endif()
execute_process(
    COMMAND ${emulator} ${HOST} ${mode} --script -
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
if(clock_wanted AND NOT wanted MATCHES "(^|\n)report ")
    set(clock_wanted 0)
    set(DRIVER 0)
endif()
if(clock_wanted)
    string(TIMESTAMP today "%m-%d")
    if(NOT out MATCHES "report display date='${today}'[^\n]*lit=[^ \n]*clock1")
        message(FATAL_ERROR "no idle clock frame with today's date (${today}):\n${out}")
    endif()
endif()
if(DEFINED PLUGIN)
    foreach(side out wanted)
        if(DRIVER)
            string(REGEX REPLACE "report display [^\n]*lit=[^ \n]*clock1[^\n]*\n" ""
                ${side} "${${side}}")
        endif()
        string(REGEX REPLACE "\n$" "" ${side} "${${side}}")
        string(REPLACE ";" "\\;" ${side} "${${side}}")
        string(REPLACE "\n" ";" ${side} "${${side}}")
        list(SORT ${side})
        list(JOIN ${side} "\n" ${side})
        set(${side} "${${side}}\n")
    endforeach()
endif()
if(NOT out STREQUAL wanted)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/wanted.txt "${wanted}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/got.txt "${out}")
    execute_process(COMMAND diff -u ${CMAKE_CURRENT_BINARY_DIR}/wanted.txt
        ${CMAKE_CURRENT_BINARY_DIR}/got.txt OUTPUT_VARIABLE d)
    message(FATAL_ERROR "output differs from ${EXPECTED}:\n${d}")
endif()
