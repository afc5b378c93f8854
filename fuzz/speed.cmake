# Runs one fuzzer for a few seconds on a scratch copy of its seed corpus and
# prints its runs per second, so a ctest run shows what a change to a target
# costs, and any line the target itself printed starting "speed: " (where
# its time went). libFuzzer writes new inputs (and crash files) into the
# scratch folder only; the tracked corpus is just copied from.
#   cmake -DFUZZER=<exe> -DSCRATCH=<dir> -DSECONDS=<n> "-DCORPORA=<dir;dir>" -P speed.cmake
foreach(v FUZZER SCRATCH SECONDS CORPORA)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "speed.cmake: ${v} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/corpus")
foreach(c ${CORPORA})
  file(GLOB seeds "${c}/*")
  file(COPY ${seeds} DESTINATION "${SCRATCH}/corpus")
endforeach()
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -print_final_stats=1 "-artifact_prefix=${SCRATCH}/" "${SCRATCH}/corpus"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
string(REGEX MATCH "Done [0-9]+ runs in [0-9]+ second\\(s\\)" done "${out}")
string(REGEX MATCH "stat::average_exec_per_sec: *[0-9]+" rate "${out}")
if(NOT rc EQUAL 0 OR done STREQUAL "" OR rate STREQUAL "")
  message("${out}")
  message(FATAL_ERROR "speed.cmake: ${FUZZER} failed (exit ${rc})")
endif()
string(REGEX MATCH "[0-9]+$" per_sec "${rate}")
math(EXPR in_300 "${per_sec} * 300")
get_filename_component(name "${FUZZER}" NAME)
message("${name}: ${done}, ${per_sec} exec/s, about ${in_300} runs in 300 s at that rate")
string(REGEX MATCHALL "speed: [^\n]*" notes "${out}")
foreach(n IN LISTS notes)
  message("${name}: ${n}")
endforeach()
