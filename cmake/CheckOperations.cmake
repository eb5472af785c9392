# The registry of operations (tync_sim/calls/operations.h), read when CMake
# configures: the header (tync.h), whose [N] marks give the ordinals and
# whose @retval lines the statuses, is checked against it, so that a build
# never starts with them apart; and the exports' .def file, by which the
# Windows DLL exports its operations and a client's import library imports
# them, is written from it (def_file), one line an operation in the order of
# the ordinals.
#
# The registry's statuses for an operation are tync.h's @retval lines, with
# the two that tync.h's Statuses section lets every operation answer
# (TYNC_ERR_INTERNAL and TYNC_ERR_OUT_OF_MEMORY), and, for the startup, the
# statuses of tync_sim.h, which tync.h's startup points to.
function(tync_check_operations source_dir def_file)
  set(header ${source_dir}/tync_sim/include/tync.h)
  set(sim_header ${source_dir}/tync_sim/include/tync_sim.h)
  set(registry ${source_dir}/tync_sim/calls/operations.h)

  # Status names to values, from both headers; a definition that a long
  # comment pushed onto a continued line is read joined.
  foreach(which header sim_header)
    file(READ ${${which}} text)
    string(REGEX REPLACE "\\\\\n[ \t]*" " " text "${text}")
    string(REGEX MATCHALL "#define TYNC_(OK|ERR_[A-Z_]+) +\\(?-?[0-9]+\\)?" ${which}_defines "${text}")
  endforeach()
  set(defines ${header_defines})
  set(sim_defines ${sim_header_defines})
  set(sim_statuses "")
  foreach(line IN LISTS defines sim_defines)
    string(REGEX REPLACE "^#define (TYNC_[A-Z_]+) +\\(?(-?[0-9]+)\\)?.*" "\\1;\\2" pair "${line}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    set(value_of_${name} ${value})
  endforeach()
  foreach(line IN LISTS sim_defines)
    string(REGEX REPLACE "^#define (TYNC_[A-Z_]+) .*" "\\1" name "${line}")
    list(APPEND sim_statuses ${value_of_${name}})
  endforeach()

  # tync.h: name=ordinal, and each operation's @retval statuses.
  set(from_header "")
  set(mark "")
  set(retvals "")
  file(STRINGS ${header} header_lines)
  foreach(line IN LISTS header_lines)
    if(line MATCHES "@brief \\[([0-9]+)\\]")
      set(mark ${CMAKE_MATCH_1})
      set(retvals "")
    elseif(line MATCHES "@retval (TYNC_[A-Z_]+)")
      if(NOT DEFINED value_of_${CMAKE_MATCH_1})
        message(FATAL_ERROR "tync.h: @retval ${CMAKE_MATCH_1} is not a status tync.h defines")
      endif()
      list(APPEND retvals ${value_of_${CMAKE_MATCH_1}})
    elseif(line MATCHES "^TYNC_API ([a-z0-9_]+) tync_([a-z_]+)\\(" AND NOT mark STREQUAL "")
      set(name ${CMAKE_MATCH_2})
      list(APPEND from_header "${name}=${mark}")
      if(NOT CMAKE_MATCH_1 STREQUAL "void")
        list(APPEND retvals ${value_of_TYNC_ERR_INTERNAL} ${value_of_TYNC_ERR_OUT_OF_MEMORY})
        if(name STREQUAL "startup")
          list(APPEND retvals ${sim_statuses})
        endif()
      endif()
      list(REMOVE_DUPLICATES retvals)
      list(SORT retvals)
      set(header_statuses_${name} "${retvals}")
      set(mark "")
    endif()
  endforeach()

  # The registry: a row begins "X(name, ordinal," and ends with its statuses
  # in parentheses.
  set(from_registry "")
  set(exports "")
  set(name "")
  # The rows are lines of one macro: the continuation backslashes go first.
  file(READ ${registry} registry_text)
  string(REGEX REPLACE "[ \t]*\\\\\n" "\n" registry_text "${registry_text}")
  string(REPLACE ";" "," registry_text "${registry_text}")
  string(REPLACE "\n" ";" registry_lines "${registry_text}")
  foreach(line IN LISTS registry_lines)
    if(line MATCHES "^[ \t]*X\\(([a-z_]+), ([0-9]+),")
      set(name ${CMAKE_MATCH_1})
      list(APPEND from_registry "${name}=${CMAKE_MATCH_2}")
      # Sorted by ordinal below: the ordinal padded in front.
      string(LENGTH "${CMAKE_MATCH_2}" digits)
      math(EXPR pad "5 - ${digits}")
      string(REPEAT "0" ${pad} zeros)
      list(APPEND exports "${zeros}${CMAKE_MATCH_2}=${name}")
    endif()
    if(NOT name STREQUAL "" AND line MATCHES "\\(([-0-9, ]*)\\)\\)[ \t]*$")
      string(REPLACE "," ";" statuses "${CMAKE_MATCH_1}")
      string(REPLACE " " "" statuses "${statuses}")
      list(REMOVE_DUPLICATES statuses)
      list(SORT statuses)
      if(NOT "${statuses}" STREQUAL "${header_statuses_${name}}")
        message(FATAL_ERROR "The statuses of tync_${name} disagree:\n  tync.h (with -1, -14, and the startup's "
                            "tync_sim.h statuses): ${header_statuses_${name}}\n  operations.h: ${statuses}")
      endif()
      set(name "")
    endif()
  endforeach()

  foreach(list_name from_header from_registry exports)
    list(SORT ${list_name})
  endforeach()
  list(LENGTH from_registry count)
  if(count EQUAL 0 OR NOT from_header STREQUAL from_registry)
    message(FATAL_ERROR "The operations' ordinals disagree:\n"
                        "  tync.h:        ${from_header}\n  operations.h:  ${from_registry}")
  endif()

  string(CONCAT def
    "; The TynC camera library's exports, written from the registry of\n"
    "; operations (tync_sim/calls/operations.h) when CMake configures. Every\n"
    "; operation is exported by ordinal only; clients import the same\n"
    "; ordinals through a library generated from this file.\n"
    "LIBRARY TynC.dll\nEXPORTS\n")
  foreach(export IN LISTS exports)
    string(REGEX REPLACE "^0*([0-9]+)=(.*)$" "    tync_\\2 @\\1 NONAME\n" line "${export}")
    string(APPEND def "${line}")
  endforeach()
  # Rewritten only when it changes, so that what is built from it is not
  # built again at every configure.
  file(WRITE ${def_file}.new "${def}")
  configure_file(${def_file}.new ${def_file} COPYONLY)
endfunction()
