# tync_add_schedule_test(NAME <name> COMMAND <client> [<argument>...]
#                        [SEEDS <n>] [TIMEOUT <seconds>] [WORKING_DIRECTORY <dir>]
#                        [RUNNER_OPTIONS <option>...])
#
# Adds the test <name>, which runs the client under every delivery point a
# schedule of the simulated library can choose for its events
# (schedule=hold, schedule=eager, schedule=seed:1 .. seed:<n>, 20 seeds
# unless given) through tync-explore (the imported target TynC::explore),
# and fails at the first run that fails, printing what reproduces it and the
# recording that replays it. <client> may name an executable target. TIMEOUT
# bounds each run (tync-explore's own bound, 60 s, unless given).
# RUNNER_OPTIONS go to tync-explore before the client: --all, --keep-going,
# --junit FILE, --jobs N, --shard K/N and the rest of tync-explore --help.
# On Windows the test runs tync-explore.exe, which sweeps a Windows client.
function(tync_add_schedule_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;SEEDS;TIMEOUT;WORKING_DIRECTORY" "COMMAND;RUNNER_OPTIONS")
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "tync_add_schedule_test: NAME and COMMAND are required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tync_add_schedule_test: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET TynC::explore)
    message(FATAL_ERROR "tync_add_schedule_test: no TynC::explore (tync-explore): find_package(TynC), or add the project that builds it, first")
  endif()
  list(POP_FRONT arg_COMMAND client)
  if(TARGET ${client})
    set(client $<TARGET_FILE:${client}>)
  endif()
  set(runner_options ${arg_RUNNER_OPTIONS})
  if(DEFINED arg_SEEDS)
    list(APPEND runner_options --seeds ${arg_SEEDS})
  endif()
  if(DEFINED arg_TIMEOUT)
    list(APPEND runner_options --timeout ${arg_TIMEOUT})
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${arg_NAME} COMMAND $<TARGET_FILE:TynC::explore> ${runner_options} -- ${client} ${arg_COMMAND}
           WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
endfunction()
