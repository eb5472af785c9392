#!/usr/bin/env bash
# Whether a plug-in's shutdown in its destructor comes before the library's
# exit check, in the orders docs/checks.md gives.
#   check.sh PLUGIN_FIRST LIBRARY_FIRST LINKED
set -uo pipefail
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT
failed=0
expect() { # PROGRAM REPORTED(0|1) WHAT
  local err
  err=$("$1" 2>&1 >/dev/null)
  local status=$?
  local reported=0
  case "$err" in *"TYNC-NO-SHUTDOWN"*) reported=1 ;; esac
  if [ "$status" != 0 ] || [ "$reported" != "$2" ]; then
    echo "FAILED $3: exit $status, reported $reported: $err"
    failed=1
  else
    echo "passed $3"
  fi
}
expect "$1" 0 "a plug-in loaded before the library"
expect "$2" 1 "a plug-in loaded after the library, not linked against it"
expect "$3" 0 "a plug-in that links against the library"
exit "$failed"
