# Runs one fuzz target over its corpus with libFuzzer's options ARGS (separated by
# spaces). What the run adds to the corpus goes to the fresh folder SCRATCH, never into
# the source tree; a crash input is saved with the prefix ARTIFACTS.
#   FUZZER: the program; CORPUS: the target's corpus folder
separate_arguments(args UNIX_COMMAND "${ARGS}")
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(
    COMMAND ${FUZZER} ${args} -timeout=25 -artifact_prefix=${ARTIFACTS} ${SCRATCH} ${CORPUS}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed with '${rc}'; its input is saved beside ${ARTIFACTS}")
endif()
