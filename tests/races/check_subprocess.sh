#!/usr/bin/env bash
# tync-explore keeps the recording of the process it started: a client that
# runs Sorvane while its own session runs (Sorvane inherits TYNC_RECORD, as a
# test suite's subprocess does) fails on purpose, and the recording the
# runner names replays the client's run without a report.
#   check_subprocess.sh TYNC_EXPLORE SPAWNING_CLIENT SORVANE
set -uo pipefail
explore=$1 client=$2 sorvane=$3
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$explore" --seeds 0 --keep "$work/keep" -- "$client" "$sorvane" >"$work/out" 2>&1 || status=$?
recording=$(sed -n 's/.*its recording in \(.*\)\.$/\1/p' "$work/out")
if [ "$status" != 1 ] || [ ! -f "$recording" ]; then
  echo "FAILED: the runner named no recording (exit $status)"; cat "$work/out"; exit 1
fi
# The replay runs a program that does not use the library in Sorvane's place.
replay_status=0
TYNC_SIM="replay=$recording" "$client" true >/dev/null 2>"$work/replay.err" || replay_status=$?
if [ "$replay_status" != 1 ] || grep -q "tync:" "$work/replay.err"; then
  echo "FAILED: the recording does not replay the client's run (exit $replay_status)"
  cat "$work/replay.err" "$recording"; exit 1
fi
echo "the recording of the process the runner started replays the client's run"
