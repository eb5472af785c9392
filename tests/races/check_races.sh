#!/usr/bin/env bash
# The race catalogue, swept by tync-explore: each racy client fails under at
# least one schedule of hold, eager and seeds 1-20, and the recording the
# runner kept of that failure replays to a failure every time; each corrected
# twin passes every schedule. The freed context and the destroyed object are
# seen only by AddressSanitizer: they are swept in a build with it.
#   check_races.sh TYNC_EXPLORE CLIENT_DIR SANITIZED(0|1) [SEEDS] [REPLAYS]
set -uo pipefail
explore=$1 dir=$2 sanitized=$3 seeds=${4:-20} replays=${5:-10}
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED $*"; }

races="flag_read_too_early lock_held_across_shutdown state_set_up_too_late list_empty_while_refreshed"
sanitized_races="context_freed_too_early object_destroyed_too_early"
[ "$sanitized" = 1 ] && races="$races $sanitized_races"
# Swept in a ThreadSanitizer build (check_thread_sanitizer.sh,
# check_sanitizer_races.sh).
thread_sanitizer_races="count_read_after_the_command count_read_by_another_thread frame_copied_whole counts_in_a_map lock_on_one_side
relaxed_flag_publishes_data neighbouring_bit_fields statistics_made_lazily sink_swapped_while_observed
shared_format_buffer"

# Every race the users' page lists, with its fix, is one of those swept here:
# a fix the page gives is a corrected twin that passes every schedule.
page=$(dirname "$0")/../../docs/races.md
for listed in $(sed -n 's/^| `\([a-z_]*\)\.cpp` |.*/\1/p' "$page"); do
  case " $races $sanitized_races $(echo $thread_sanitizer_races) " in
    *" $listed "*) pass ;;
    *) fail "$listed: docs/races.md gives a fix for it, which no corrected twin here proves" ;;
  esac
done
for race in $races; do
  client="$dir/race_$race"
  # A run that is meant to hang is ended after 10 s, a replay of one after 5.
  status=0
  "$explore" --seeds "$seeds" --timeout 10 --keep "$work/$race" -- "$client" >"$work/$race.out" 2>&1 || status=$?
  recording=$(sed -n 's/.*its recording in \(.*\)\.$/\1/p' "$work/$race.out")
  if [ "$status" != 1 ] || [ ! -f "$recording" ]; then
    fail "$race: the sweep found no failing schedule (exit $status)"; cat "$work/$race.out"; continue
  fi
  pass
  # The kept recording replays to the failure, every time.
  same=0
  for _ in $(seq "$replays"); do
    run_status=0
    TYNC_SIM="replay=$recording" timeout 5 "$client" >/dev/null 2>"$work/replay.err" || run_status=$?
    if [ "$run_status" != 0 ] || grep -q -e "ERROR: AddressSanitizer" -e "tync: TYNC-" "$work/replay.err"; then
      same=$((same + 1))
    fi
  done
  if [ "$same" = "$replays" ]; then pass; else fail "$race: its recording replayed to the failure $same of $replays times"; fi
  # The corrected twin passes every schedule.
  if "$explore" --seeds "$seeds" --keep "$work/$race-corrected" -- "${client}_corrected" >"$work/$race.fixed" 2>&1; then
    pass
  else
    fail "$race: the corrected twin fails"; cat "$work/$race.fixed"
  fi
done
# A race of one order of two events' points: every sweep of every order
# finds it, and says how many schedules it ran; its corrected twin passes
# every order.
found=0
for _ in $(seq "$replays"); do
  status=0
  "$explore" --all --keep "$work/all" -- "$dir/race_first_early_second_late" >"$work/all.out" 2>&1 || status=$?
  if [ "$status" = 1 ] && grep -q "raises 2 events: every one of their 25 schedules (one thread calls the library" "$work/all.out"; then
    found=$((found + 1))
  fi
done
if [ "$found" = "$replays" ]; then pass; else fail "--all found the one failing order $found of $replays times"; cat "$work/all.out"; fi
if "$explore" --all --keep "$work/all" -- "$dir/race_first_early_second_late_corrected" >"$work/all.out" 2>&1 &&
  grep -q "all 25 schedules passed, every schedule of the client's events" "$work/all.out"; then
  pass
else
  fail "--all: the corrected twin of first_early_second_late fails"; cat "$work/all.out"
fi

# A race that only an observer called during another thread's call shows:
# the main thread raises the event and waits for the worker that lists the
# cameras, so that each of the raising thread's points passes, and the
# points during the worker's 1st and 2nd calls fail (its 3rd never comes:
# the shutdown). Every sweep of every order finds it; seed 4, which draws
# the worker's 2nd call, fails in every run; the twin passes every order.
client="$dir/race_list_empty_while_refreshed"
for row in eager:0 call1:0 call2:0 call3:0 shutdown:0 other1:1 other2:1 other3:0; do
  status=0
  TYNC_SIM="schedule=points:${row%:*}" "$client" 2>/dev/null || status=$?
  if [ "$status" = "${row#*:}" ]; then pass; else fail "list_empty_while_refreshed under points:${row%:*} exited $status"; fi
done
status=0
"$explore" --all --keep "$work/other" -- "$client" >"$work/other.out" 2>&1 || status=$?
if [ "$status" = 1 ] && grep -q "raises 1 event: every one of their 8 schedules" "$work/other.out" &&
  grep -q "schedule=points:other1 fails" "$work/other.out"; then
  pass
else
  fail "--all did not find list_empty_while_refreshed at other1 (exit $status)"; cat "$work/other.out"
fi
same=0
for _ in $(seq 20); do
  TYNC_SIM=schedule=seed:4 "$client" 2>/dev/null || same=$((same + 1))
done
if [ "$same" = 20 ]; then pass; else fail "list_empty_while_refreshed failed under seed:4 $same of 20 times"; fi
if "$explore" --all --keep "$work/other" -- "${client}_corrected" >"$work/other.out" 2>&1; then
  pass
else
  fail "--all: the corrected twin of list_empty_while_refreshed fails"; cat "$work/other.out"
fi
# A client whose second thread calls the library only in some runs (here, a
# script that runs the one-thread client under hold and the two-thread one
# when the first event is eager): the sweep of the first run's points
# leaves the other threads' out, and says that it did not cover them.
printf '#!/bin/sh\ncase "$TYNC_SIM" in *points:eager*) exec "%s" ;; esac\nexec "%s"\n' \
  "$dir/race_list_empty_while_refreshed_corrected" "$dir/race_first_early_second_late_corrected" >"$work/switching"
chmod +x "$work/switching"
if "$explore" --all --keep "$work/all" -- "$work/switching" >"$work/all.out" 2>&1 &&
  grep -q "2 threads called the library, where one did in the first run" "$work/all.out" &&
  ! grep -q "every schedule of the client's events" "$work/all.out"; then
  pass
else
  fail "--all: a run with a thread more than the first's was not said to leave points out"; cat "$work/all.out"
fi

# Waiting for the flag on a condition variable before the shutdown, which
# the page says is no fix, hangs under a schedule the contract allows.
status=0
"$explore" --seeds 0 --timeout 5 --keep "$work/waiting" -- "$dir/race_flag_read_too_early_waiting" \
  >"$work/waiting.out" 2>&1 || status=$?
if [ "$status" = 1 ] && grep -q "hold" "$work/waiting.out"; then
  pass
else
  fail "waiting on a condition variable: expected the hold schedule to fail it (exit $status)"; cat "$work/waiting.out"
fi
# An observer that the earliest point called before the command returned is
# replayed there too: what the client reads right after the command (the
# frame its observer published, with release and acquire: no data race) is
# the recorded run's in every replay.
client="$dir/race_relaxed_flag_publishes_data_corrected"
TYNC_SIM=schedule=eager TYNC_RECORD="$work/eager.tyncrec" "$client" >"$work/eager.out"
same=0
for _ in $(seq "$replays"); do
  TYNC_SIM="replay=$work/eager.tyncrec" "$client" | cmp -s - "$work/eager.out" && same=$((same + 1))
done
if [ "$(cat "$work/eager.out")" = 7 ] && [ "$same" = "$replays" ]; then
  pass
else
  fail "the eager run read $(cat "$work/eager.out"); its replays read the same $same of $replays times"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
