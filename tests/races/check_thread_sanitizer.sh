#!/usr/bin/env bash
# In a ThreadSanitizer build: a data race between an observer and the code
# after the command is seen in a run that puts the event before the command
# returns, in the seed that names that point, and in the replay of that
# run's recording, every time; the schedule's and the replay's own waiting
# hide it from the tool in none. The corrected twin is seen in none.
#   check_thread_sanitizer.sh CLIENT_DIR [RUNS]
set -uo pipefail
dir=$1 runs=${2:-5}
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
client=$dir/race_count_read_after_the_command
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED $*"; }
race() { grep -q "WARNING: ThreadSanitizer: data race" "$1"; }

# The seed whose first event goes before the command returns.
seed=$(for s in $(seq 1 40); do
  TYNC_SIM="schedule=seed:$s" TYNC_SIM_TRACE=$work/trace "$client" >/dev/null 2>&1
  grep -q "^schedule EventAcquisitionStart before the command returns" "$work/trace" && { echo "$s"; break; }
  rm -f "$work/trace"
done)
[ -n "$seed" ] || { echo "FAILED no seed of 1 to 40 puts the event before the command returns"; exit 1; }

for schedule in eager "seed:$seed"; do
  seen=0
  for i in $(seq "$runs"); do
    TYNC_SIM="schedule=$schedule" TYNC_RECORD="$work/$i.tyncrec" "$client" >/dev/null 2>"$work/err"
    race "$work/err" && seen=$((seen + 1))
    # The recording of the run replays to the same report.
    TYNC_SIM="replay=$work/$i.tyncrec" "$client" >/dev/null 2>"$work/replay.err"
    race "$work/replay.err" && seen=$((seen + 1))
  done
  if [ "$seen" = $((2 * runs)) ]; then pass; else fail "schedule=$schedule: the race seen in $seen of $((2 * runs)) runs and replays"; fi
  TYNC_SIM="schedule=$schedule" "${client}_corrected" >/dev/null 2>"$work/err"
  if race "$work/err"; then fail "schedule=$schedule: the corrected twin reported"; cat "$work/err"; else pass; fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
