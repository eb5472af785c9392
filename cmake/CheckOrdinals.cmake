# The operations' ordinals are written in three files that must agree: the
# exports (tync_sim/tync.def), the header's [N] marks (tync.h), and the
# layer's table (tync_sim/calls/operations.h), which finds a loaded
# library's operations by them on Windows. Checked when CMake configures, so
# that a build never starts with them apart.
function(tync_check_ordinals source_dir)
  set(from_def "")
  file(STRINGS ${source_dir}/tync_sim/tync.def def_lines REGEX "^[ \t]*tync_[a-z_]+[ \t]+@[0-9]+")
  foreach(line IN LISTS def_lines)
    string(REGEX REPLACE "^[ \t]*tync_([a-z_]+)[ \t]+@([0-9]+).*" "\\1=\\2" pair "${line}")
    list(APPEND from_def ${pair})
  endforeach()

  set(from_header "")
  set(mark "")
  file(STRINGS ${source_dir}/tync_sim/include/tync.h header_lines)
  foreach(line IN LISTS header_lines)
    if(line MATCHES "@brief \\[([0-9]+)\\]")
      set(mark ${CMAKE_MATCH_1})
    elseif(line MATCHES "^TYNC_API [a-z0-9_]+ tync_([a-z_]+)\\(" AND NOT mark STREQUAL "")
      list(APPEND from_header "${CMAKE_MATCH_1}=${mark}")
      set(mark "")
    endif()
  endforeach()

  set(from_table "")
  file(STRINGS ${source_dir}/tync_sim/calls/operations.h table_lines REGEX "^[ \t]*{\"[a-z_]+\", {")
  foreach(line IN LISTS table_lines)
    if(line MATCHES "^[ \t]*{\"([a-z_]+)\", {[^}]*}, ([0-9]+),")
      if(NOT CMAKE_MATCH_2 STREQUAL "0") # 0: not an export (the observer call)
        list(APPEND from_table "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
      endif()
    endif()
  endforeach()

  foreach(list_name from_def from_header from_table)
    list(SORT ${list_name})
  endforeach()
  list(LENGTH from_def count)
  if(NOT count EQUAL 7 OR NOT from_def STREQUAL from_header OR NOT from_def STREQUAL from_table)
    message(FATAL_ERROR "The operations' ordinals disagree:\n  tync.def:      ${from_def}\n"
                        "  tync.h:        ${from_header}\n  operations.h:  ${from_table}")
  endif()
endfunction()
