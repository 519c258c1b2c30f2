# Runs one benchmark program once on small data (a smoke run) and fails
# when it fails: a non-zero exit, no benchmark run at all, or any run that
# reported an error through the benchmark library (state.SkipWithError),
# which by itself still exits with 0.
#
#   cmake -DBENCH=<program> -DOUT=<json file> -P RunSmoke.cmake
if(NOT BENCH OR NOT OUT)
  message(FATAL_ERROR "RunSmoke.cmake needs -DBENCH=<program> and -DOUT=<json file>")
endif()
file(REMOVE "${OUT}")
execute_process(
  COMMAND "${BENCH}" "--benchmark_out=${OUT}" "--benchmark_out_format=json"
  RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${BENCH} ended with ${code}")
endif()
if(NOT EXISTS "${OUT}")
  message(FATAL_ERROR "${BENCH} wrote no results to ${OUT}")
endif()
file(READ "${OUT}" results)
string(JSON runs ERROR_VARIABLE problem LENGTH "${results}" benchmarks)
if(problem)
  message(FATAL_ERROR "${OUT} is no benchmark result: ${problem}")
endif()
if(runs EQUAL 0)
  message(FATAL_ERROR "${BENCH} ran no benchmark")
endif()
set(failed 0)
math(EXPR last "${runs} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${results}" benchmarks ${i} name)
  string(JSON error ERROR_VARIABLE missing GET "${results}" benchmarks ${i} error_occurred)
  if(NOT missing AND error)
    string(JSON text ERROR_VARIABLE missing GET "${results}" benchmarks ${i} error_message)
    message(SEND_ERROR "${name}: ${text}")
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()
if(failed GREATER 0)
  message(FATAL_ERROR "${failed} of ${runs} benchmark runs of ${BENCH} reported an error")
endif()
