#!/usr/bin/env bash
# In a ThreadSanitizer build: data races between an observer and the main
# thread that only the tool shows (the clients print the same whatever the
# order), each found by a tync-explore sweep, whose two printed lines, the
# replay and the schedule, each fail again at least 9 times in 10; each
# corrected twin passes the whole sweep.
#   check_sanitizer_races.sh TYNC_EXPLORE CLIENT_DIR [SEEDS] [RUNS]
set -uo pipefail
explore=$1 dir=$2 seeds=${3:-20} runs=${4:-10}
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED $*"; }

races="frame_copied_whole counts_in_a_map lock_on_one_side relaxed_flag_publishes_data neighbouring_bit_fields
statistics_made_lazily sink_swapped_while_observed shared_format_buffer"
for race in $races; do
  client="$dir/race_$race"
  status=0
  "$explore" --seeds "$seeds" --keep "$work/$race" -- "$client" >"$work/$race.out" 2>&1 || status=$?
  if [ "$status" != 1 ] || ! grep -q "ThreadSanitizer: data race" "$work/$race.out"; then
    fail "$race: the sweep found no data race (exit $status)"; cat "$work/$race.out"; continue
  fi
  pass
  # The runner's two lines, as a user pastes them into a shell.
  for line in "Replay it:" "Reproduce it:"; do
    command=$(sed -n "s/^$line *//p" "$work/$race.out")
    again=0
    for _ in $(seq "$runs"); do
      (eval "$command") >/dev/null 2>"$work/again.err" || again=$((again + 1))
    done
    echo "$race: \"$line\" failed again $again of $runs times"
    if [ "$again" -ge $((runs - 1)) ]; then
      pass
    else
      fail "$race: \"$line $command\" failed again $again of $runs times"
    fi
  done
  if "$explore" --seeds "$seeds" --keep "$work/$race-corrected" -- "${client}_corrected" >"$work/$race.fixed" 2>&1; then
    pass
  else
    fail "$race: the corrected twin fails"; cat "$work/$race.fixed"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
