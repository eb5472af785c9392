#!/usr/bin/env bash
# Runs Sorvane against the simulated TynC and against alt_tync for the same
# situations, and checks that it prints the same and exits the same: it
# relies on nothing but the contract.
#   run_sorvane.sh SORVANE ALT_LIBRARY_DIR
set -euo pipefail
sorvane=$1 alt_dir=$2
unset TYNC_SIM TYNC_SIM_TRACE ALT_TYNC_CAMERAS ALT_TYNC_BREAK ALT_TYNC_LOG
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0 passed=0

# run NAME "SIM SCENARIO" "ALT ENVIRONMENT" "SIM ARGUMENT" "ALT ARGUMENT"
run() {
  local name=$1 sim=$2 alt=$3 sim_arg=$4 alt_arg=$5 sim_status=0 alt_status=0
  TYNC_SIM=$sim "$sorvane" ${sim_arg:+"$sim_arg"} >"$work/sim.out" 2>"$work/sim.err" || sim_status=$?
  env $alt ALT_TYNC_LOG="$work/alt.log" LD_LIBRARY_PATH="$alt_dir" "$sorvane" ${alt_arg:+"$alt_arg"} \
    >"$work/alt.out" 2>"$work/alt.err" || alt_status=$?
  if ! diff -u "$work/sim.out" "$work/alt.out" || [ "$sim_status" != "$alt_status" ] || [ -s "$work/alt.err" ] ||
     ! grep -q '^startup' "$work/alt.log"; then
    echo "FAILED $name: exit $sim_status against the simulated TynC, $alt_status against alt_tync"
    cat "$work/alt.err"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
  rm -f "$work/alt.log"
}

run "first camera" "" "" "" ""
run "camera by ID" "cameras=3" "ALT_TYNC_CAMERAS=3" "SIM-2" "ALT-2"
run "unknown camera" "" "" "X-9" "X-9"
run "no camera" "cameras=0" "ALT_TYNC_CAMERAS=0" "" ""
run "open without a handle" "open.no_handle=1" "ALT_TYNC_BREAK=no_handle" "" ""
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
