#!/usr/bin/env bash
# Correct clients under valgrind's thread checkers, helgrind and drd, with
# the trace on: the library adds no finding of its own, so that what a
# client's developer reads is about the client.
#   thread_checkers.sh VALGRIND CLIENT...
set -uo pipefail
valgrind=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TYNC_SIM TYNC_RECORD TYNC_NEXT
export TYNC_SIM_TRACE="$work/trace.txt"
failed=0 passed=0
for client in "$@"; do
  for tool in helgrind drd; do
    "$valgrind" --tool="$tool" --error-exitcode=99 "$client" >/dev/null 2>"$work/err"
    status=$?
    if [ "$status" = 0 ] && grep -q "ERROR SUMMARY: 0 errors" "$work/err"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAILED $(basename "$client") under $tool: exit $status"
      cat "$work/err"
    fi
  done
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
