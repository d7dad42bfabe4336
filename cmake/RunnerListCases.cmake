# Build-time half of runner_discover_cases: lists the cases of a freshly built suite into a file
# that sets runner_case_names. Run as `cmake -D params_file=<file> -P <this file>`.

include("${params_file}")

# Whatever the developer's shell has set must not change what the listing shows (a listing takes
# only a shard's cases, as a run does).
foreach(setting IN ITEMS TESTRUN_NOCAPTURE TESTRUN_THREADS TESTRUN_SHUFFLE TESTRUN_SHUFFLE_SEED
                         TEST_TOTAL_SHARDS TEST_SHARD_INDEX)
  unset(ENV{${setting}})
endforeach()

# Through an emulator the time includes the emulator's own start, which on a fresh machine takes
# what it takes (Wine makes its prefix at its first start): a first build must not fail for that.
if(emulator AND timeout LESS emulator_start_timeout)
  set(timeout ${emulator_start_timeout})
endif()

execute_process(
  COMMAND ${emulator} "${suite}" --list
  WORKING_DIRECTORY "${working_directory}"
  TIMEOUT ${timeout}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE "${names_file}")
  message(FATAL_ERROR "Listing the cases of ${suite} failed (${status}):\n${listing}${errors}")
endif()

# The pretty listing: one "<name>: test" line per case, then a blank line and the counts.
set(content "# Listed by `${suite} --list` after its last build.\nset(runner_case_names")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^(.+): test$")
    set(name "${CMAKE_MATCH_1}")
    set(equals "=")
    while(name MATCHES "]${equals}]")
      string(APPEND equals "=")
    endwhile()
    string(APPEND content "\n  [${equals}[${name}]${equals}]")
  endif()
endforeach()
string(APPEND content ")\n")
file(WRITE "${names_file}" "${content}")
