# runner_discover_cases(TARGET <target>
#                       [ENVIRONMENT <NAME=VALUE>...]
#                       [ENVIRONMENT_DEFAULTS <NAME=VALUE>...]
#                       [PROPERTIES <name> <value>...]
#                       [TEST_PREFIX <prefix>]
#                       [DISCOVERY_TIMEOUT <seconds>]
#                       [EMULATOR_START_TIMEOUT <seconds>])
#
# Registers one CTest test per case of a suite built on the runner, each running
# `<suite> --exact <case name>`. The names are asked of the built suite itself (`--list`) after
# every build of it, so the tests follow the case table without CMake knowing it. The listing may
# take DISCOVERY_TIMEOUT seconds (default 30); through a cross-compiling emulator it may take at
# least EMULATOR_START_TIMEOUT (600), since an emulator's first start on a fresh machine can take
# minutes (Wine makes its prefix then) and a first build must not fail for that. ENVIRONMENT
# (generator expressions allowed) is set for every test. ENVIRONMENT_DEFAULTS (generator
# expressions allowed) is set for every test only where the environment of the ctest run lacks
# NAME, so that a setting the user gives to ctest reaches the suite. PROPERTIES are passed on to
# set_tests_properties. Changing them takes effect at the next configure, without a rebuild.

set(_runner_list_cases_script "${CMAKE_CURRENT_LIST_DIR}/RunnerListCases.cmake")

# A bracket argument that holds `value` literally, whatever characters it has.
function(_runner_bracket out value)
  set(equals "=")
  while(value MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

function(runner_discover_cases)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
                        "TARGET;TEST_PREFIX;DISCOVERY_TIMEOUT;EMULATOR_START_TIMEOUT"
                        "ENVIRONMENT;ENVIRONMENT_DEFAULTS;PROPERTIES")
  if(NOT arg_TARGET)
    message(FATAL_ERROR "runner_discover_cases: TARGET is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "runner_discover_cases: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 30)
  endif()
  if(NOT arg_EMULATOR_START_TIMEOUT)
    set(arg_EMULATOR_START_TIMEOUT 600)
  endif()

  # Per configuration, so that multi-config generators keep their builds apart.
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_cases")
  set(names_file "${base}_names-$<CONFIG>.cmake")
  set(params_file "${base}_params-$<CONFIG>.cmake")
  set(tests_file "${base}_tests-$<CONFIG>.cmake")
  set(include_file "${base}_include.cmake")

  set(suite "$<TARGET_FILE:${arg_TARGET}>")
  set(emulator "$<TARGET_PROPERTY:${arg_TARGET},CROSSCOMPILING_EMULATOR>")

  # Build time: the suite lists its cases into names_file.
  _runner_bracket(quoted_suite "${suite}")
  _runner_bracket(quoted_emulator "${emulator}")
  _runner_bracket(quoted_names_file "${names_file}")
  _runner_bracket(quoted_directory "${CMAKE_CURRENT_BINARY_DIR}")
  string(CONCAT params
         "set(suite ${quoted_suite})\n"
         "set(emulator ${quoted_emulator})\n"
         "set(names_file ${quoted_names_file})\n"
         "set(working_directory ${quoted_directory})\n"
         "set(timeout ${arg_DISCOVERY_TIMEOUT})\n"
         "set(emulator_start_timeout ${arg_EMULATOR_START_TIMEOUT})\n")
  file(GENERATE OUTPUT "${params_file}" CONTENT "${params}")
  add_custom_command(
    TARGET ${arg_TARGET} POST_BUILD
    BYPRODUCTS "${names_file}"
    COMMAND "${CMAKE_COMMAND}" -D "params_file=${params_file}" -P "${_runner_list_cases_script}"
    COMMENT "Listing the cases of ${arg_TARGET}"
    VERBATIM)

  # Test time: one test per listed name.
  set(properties "WORKING_DIRECTORY ${quoted_directory}")
  # One bracket argument each: the lists are taken whole, semicolons included.
  _runner_bracket(quoted_environment "${arg_ENVIRONMENT}")
  _runner_bracket(quoted_defaults "${arg_ENVIRONMENT_DEFAULTS}")
  foreach(word IN LISTS arg_PROPERTIES)
    _runner_bracket(quoted "${word}")
    string(APPEND properties " ${quoted}")
  endforeach()
  _runner_bracket(quoted_prefix "${arg_TEST_PREFIX}")
  string(CONCAT tests
         "if(EXISTS ${quoted_names_file})\n"
         "  include(${quoted_names_file})\n"
         "  set(emulator ${quoted_emulator})\n"
         "  set(prefix ${quoted_prefix})\n"
         "  set(environment ${quoted_environment})\n"
         "  set(defaults ${quoted_defaults})\n"
         "  foreach(default IN LISTS defaults)\n"
         "    string(REGEX MATCH \"^[^=]*\" name \"\${default}\")\n"
         "    if(NOT DEFINED ENV{\${name}})\n"
         "      list(APPEND environment \"\${default}\")\n"
         "    endif()\n"
         "  endforeach()\n"
         "  foreach(case_name IN LISTS runner_case_names)\n"
         "    set(test_name \"\${prefix}\${case_name}\")\n"
         "    add_test(\"\${test_name}\" \${emulator} ${quoted_suite} --exact \"\${case_name}\")\n"
         "    set_tests_properties(\"\${test_name}\" PROPERTIES ${properties})\n"
         "    if(environment)\n"
         "      set_tests_properties(\"\${test_name}\" PROPERTIES ENVIRONMENT \"\${environment}\")\n"
         "    endif()\n"
         "  endforeach()\n"
         "else()\n"
         "  add_test(${arg_TARGET}_NOT_BUILT ${arg_TARGET}_NOT_BUILT)\n"
         "endif()\n")
  file(GENERATE OUTPUT "${tests_file}" CONTENT "${tests}")

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(tests_at_test_time "${base}_tests-\${CTEST_CONFIGURATION_TYPE}.cmake")
  else()
    set(tests_at_test_time "${base}_tests-${CMAKE_BUILD_TYPE}.cmake")
  endif()
  file(WRITE "${include_file}" "include(\"${tests_at_test_time}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
