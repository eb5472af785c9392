#!/usr/bin/env bash
# In a ThreadSanitizer build: a data race between an observer and the code
# after the call it waited for is seen in a run that puts the event at that
# call, in the seed that names that point, and in the replay of that run's
# recording, every time; the schedule's and the replay's own waiting hide it
# from the tool in none. The corrected twin is seen in none. Two rows: the
# main thread's code after the command (the point before the command
# returns), and a worker's code after its call (the point during another
# thread's call).
#   check_thread_sanitizer.sh CLIENT_DIR [RUNS]
set -uo pipefail
dir=$1 runs=${2:-5}
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED $*"; }
race() { grep -q "WARNING: ThreadSanitizer: data race" "$1"; }

# Each row: the client, the schedule that puts its event at the point, and
# the trace's words for that point.
rows=("race_count_read_after_the_command|eager|before the command returns"
  "race_count_read_by_another_thread|points:other1|during another thread's next call")
for row in "${rows[@]}"; do
  IFS='|' read -r client schedule_of_point words <<<"$row"
  client=$dir/$client
  # The seed whose first event goes to that point.
  seed=$(for s in $(seq 1 40); do
    TYNC_SIM="schedule=seed:$s" TYNC_SIM_TRACE=$work/trace "$client" >/dev/null 2>&1
    grep -q "^schedule EventAcquisitionStart $words" "$work/trace" && { echo "$s"; break; }
    rm -f "$work/trace"
  done)
  rm -f "$work/trace"
  [ -n "$seed" ] || { fail "$client: no seed of 1 to 40 puts the event $words"; continue; }

  for schedule in "$schedule_of_point" "seed:$seed"; do
    seen=0
    for i in $(seq "$runs"); do
      TYNC_SIM="schedule=$schedule" TYNC_RECORD="$work/$i.tyncrec" "$client" >/dev/null 2>"$work/err"
      race "$work/err" && seen=$((seen + 1))
      # The recording of the run replays to the same report.
      TYNC_SIM="replay=$work/$i.tyncrec" "$client" >/dev/null 2>"$work/replay.err"
      race "$work/replay.err" && seen=$((seen + 1))
    done
    if [ "$seen" = $((2 * runs)) ]; then pass; else fail "$client, schedule=$schedule: the race seen in $seen of $((2 * runs)) runs and replays"; fi
    TYNC_SIM="schedule=$schedule" "${client}_corrected" >/dev/null 2>"$work/err"
    if race "$work/err"; then fail "$client, schedule=$schedule: the corrected twin reported"; cat "$work/err"; else pass; fi
  done
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
