#!/usr/bin/env bash
# tync-explore's own faults, a row each: what it does with clients that fail
# in given ways, with its options and their bounds. The clients are small
# shell scripts that read the schedule from TYNC_SIM: the runner's judging
# and bookkeeping are the subject here, not the library.
#   check_runner.sh TYNC_EXPLORE
set -uo pipefail
explore=$1
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAILED $*"; }
expect() { # NAME CONDITION-STATUS (0: true)
  if [ "$2" = 0 ]; then ok; else bad "$1"; sed 's/^/  | /' "$work/out" | head -30; fi
}
client() { # NAME BODY: a client script
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/$1"
  chmod +x "$work/$1"
}
sweep() { # ARGS...: runs the runner, its standard error and output in $work/out; status in $status
  status=0
  "$explore" "$@" >"$work/out" 2>&1 || status=$?
}

client pass 'exit 0'
client fails_under_hold_and_seed_3 'case "$TYNC_SIM" in *schedule=hold|*schedule=seed:3) exit 1;; esac; exit 0'
client report_at_exit 'head -c 200000 /dev/zero | tr "\0" x >&2; echo "tync: TYNC-STALE-HANDLE: run_command" >&2; exit 0'
client leaves_a_sleeper 'sleep 600 & echo $! >"$(dirname "$0")/sleeper.pid"; wait'
client echo_sim 'echo "$TYNC_SIM"'
client sanitizer_report 'echo "==1==ERROR: AddressSanitizer: heap-use-after-free" >&2
echo "SUMMARY: AddressSanitizer: heap-use-after-free x.cpp:9 in observe" >&2
for i in $(seq 400); do echo "  legend line $i" >&2; done; exit 1'
# Raises one event, as its recording says (the library writes the file at
# its startup, and a line for each event's point).
client one_event 'printf "# schedule EventAcquisitionStart\n" >"${TYNC_RECORD//%p/$$}"; exit 0'
# Exits at once; a child it leaves, holding its standard error, writes a
# report once the client has ended (its lock, which only the client held,
# is free then).
client late_report 'exec 9>"$(dirname "$0")/late.lock"; flock 9
( exec 9>&-; flock 8; echo "tync: TYNC-STALE-HANDLE: run_command" >&2 ) 8>"$(dirname "$0")/late.lock" &
exit 0'
# Exits at once, leaving a child that holds nothing of the run's.
client quiet_sleeper 'sleep 600 </dev/null >/dev/null 2>&1 & echo $! >"$(dirname "$0")/quiet.pid"; exit 0'

# --help: the usage on standard output, exit 0.
status=0; "$explore" --help >"$work/help" 2>"$work/out" || status=$?
[ "$status" = 0 ] && grep -q "^usage: tync-explore" "$work/help" && [ ! -s "$work/out" ]; expect "--help prints on standard output and exits 0" $?

# A client that cannot be started: exit 2, one line, no race reported.
sweep --seeds 2 -- "$work/no-such-client"
[ "$status" = 2 ] && grep -q "cannot run $work/no-such-client" "$work/out" && ! grep -q "Replay it" "$work/out"
expect "a client that cannot start exits 2 without a replay line" $?

# A command line at fault: its one line, a pointer to --help (not the whole
# usage), exit 2. The client comes after --, which an option's value never
# swallows; an option is given once.
for row in "./pass|./pass is not an option: give the client after --" \
           "--keep -- ./pass|--keep needs a value before the --: --keep DIR -- CLIENT" \
           "--seeds 3 ./pass|./pass is not an option: give the client after --" \
           "--timeout|--timeout needs a value before the --" \
           "--bogus -- ./pass|unknown option --bogus" \
           "--seeds 3 --seeds 4 -- ./pass|--seeds is given twice" \
           "--shard 2/4 --shard 3/4 -- ./pass|--shard is given twice" \
           "--all --all -- ./pass|--all is given twice"; do
  args=${row%%|*} want=${row#*|}
  # shellcheck disable=SC2086
  status=$(cd "$work" && { "$explore" $args >"$work/out" 2>&1; echo $?; })
  [ "$status" = 2 ] && grep -qF -- "tync-explore: $want" "$work/out" && [ "$(wc -l <"$work/out")" = 2 ] &&
    grep -q -- "--help lists the options" "$work/out"
  expect "command line refused: $args" $?
done

# Numbers past their bounds are refused, not wrapped.
for args in "--seeds 18446744073709551615" "--seeds 100001" "--timeout 10000000000" "--timeout 4294968" \
            "--timeout 0" "--jobs 0" "--jobs 65" "--shard 0/3" "--shard 4/3" "--shard 1/0" "--seeds -1"; do
  # shellcheck disable=SC2086
  sweep $args -- "$work/pass"
  [ "$status" = 2 ] && grep -q "bad value for" "$work/out"; expect "refused: $args" $?
done

# A schedule of the user's own in TYNC_SIM is refused once; a replay= too,
# for what it is.
status=0; TYNC_SIM="cameras=2;schedule=eager" "$explore" --seeds 2 -- "$work/pass" >"$work/out" 2>&1 || status=$?
[ "$status" = 2 ] && [ "$(grep -c "TYNC_SIM holds schedule=eager" "$work/out")" = 1 ]; expect "a user's schedule= is refused once" $?
status=0; TYNC_SIM="replay=/tmp/x.tyncrec" "$explore" --seeds 2 -- "$work/pass" >"$work/out" 2>&1 || status=$?
[ "$status" = 2 ] && grep -q "TYNC_SIM holds replay=/tmp/x.tyncrec: a replay gives every event the place it had" "$work/out" &&
  ! grep -q "which the sweep sets" "$work/out"
expect "a user's replay= is refused for what it is" $?

# A failure's end of standard error is whole lines, and a sanitizer's
# SUMMARY line that falls before them is said on its own.
sweep --seeds 0 -- "$work/sanitizer_report"
[ "$status" = 1 ] &&
  grep -q "^Its sanitizer's summary: SUMMARY: AddressSanitizer: heap-use-after-free x.cpp:9 in observe$" "$work/out" &&
  [ "$(sed -n '/^Its standard error ends:$/{n;p;}' "$work/out" | head -1 | cut -c1-14)" = "  legend line " ]
expect "a failure shows whole lines and the sanitizer's summary" $?

# The user's own settings go along with each schedule.
sweep --seeds 0 --keep "$work/along" -- "$work/echo_sim"
[ "$status" = 0 ]; expect "a passing sweep exits 0" $?

# A report written just before the client exits, behind 200 KB, is read.
sweep --seeds 0 -- "$work/report_at_exit"
[ "$status" = 1 ] && grep -q 'wrote "tync: TYNC-"' "$work/out"; expect "the pipe is drained before a run is judged" $?

# At the time bound the whole process group is killed: the sleeper the
# client started (on a machine that ran it before the bound) ends with it.
# A process killed ends soon after, not at once: it is awaited through its
# pidfd, with a bound that only a process never killed reaches.
ends() {
  python3 -c 'import os, select, sys
try:
    fd = os.pidfd_open(int(sys.argv[1]))
except ProcessLookupError:
    sys.exit(0)
sys.exit(0 if select.select([fd], [], [], 60)[0] else 1)' "$1"
}
rm -f "$work/sleeper.pid"
sweep --seeds 0 --timeout 2 -- "$work/leaves_a_sleeper"
sleeper=$(cat "$work/sleeper.pid" 2>/dev/null)
[ "$status" = 1 ] && grep -q "did not end within 2 s" "$work/out" && { [ -z "$sleeper" ] || ends "$sleeper"; }
expect "the client's children are killed at the bound" $?

# Once the client has ended, the run waits for the end of its standard
# error, which a child it left holds: a report written after the client's
# end is read. What is left of its process group then is killed.
sweep --seeds 0 --timeout 60 -- "$work/late_report"
[ "$status" = 1 ] && grep -q 'wrote "tync: TYNC-"' "$work/out"; expect "a child's report after the client's end is read" $?
rm -f "$work/quiet.pid"
sweep --seeds 0 -- "$work/quiet_sleeper"
sleeper=$(cat "$work/quiet.pid" 2>/dev/null)
[ "$status" = 0 ] && [ -n "$sleeper" ] && ends "$sleeper"; expect "what is left of the group is killed once the run ends" $?

# A passing sweep leaves nothing in the temporary folder.
mkdir "$work/empty"
status=0; TMPDIR="$work/empty" "$explore" --seeds 3 -- "$work/pass" >"$work/out" 2>&1 || status=$?
[ "$status" = 0 ] && [ -z "$(ls -A "$work/empty")" ]; expect "a pass leaves nothing behind" $?

# --keep DIR is made when it is missing, and removed after a pass; a failure
# keeps it, with the failing run's files.
sweep --seeds 1 --keep "$work/made" -- "$work/pass"
[ "$status" = 0 ] && [ ! -e "$work/made" ]; expect "--keep's folder made by a passing sweep is removed" $?
sweep --seeds 0 --keep "$work/made" -- "$work/fails_under_hold_and_seed_3"
[ "$status" = 1 ] && [ -f "$(find "$work/made" -name hold.out)" ]; expect "--keep's folder made by a failing sweep stays" $?

# --keep DIR never touches what was there; two sweeps keep apart.
mkdir -p "$work/kept"
for f in hold.out hold-1.tyncrec seed-1.out mine.txt; do echo keep >"$work/kept/$f"; done
sweep --seeds 4 --keep "$work/kept" -- "$work/fails_under_hold_and_seed_3" & first=$!
"$explore" --seeds 4 --keep "$work/kept" -- "$work/fails_under_hold_and_seed_3" >"$work/out2" 2>&1; second=$?
wait "$first"
n=0; for f in hold.out hold-1.tyncrec seed-1.out mine.txt; do [ "$(cat "$work/kept/$f")" = keep ] && n=$((n + 1)); done
[ "$n" = 4 ] && [ "$second" = 1 ] && [ "$(find "$work/kept" -mindepth 1 -maxdepth 1 -type d | wc -l)" = 2 ]
expect "--keep DIR leaves what was there, and two sweeps apart" $?

# Without --keep-going the sweep stops at the first failure; with it, every
# schedule runs and the summary names each failing one.
sweep --seeds 5 -- "$work/fails_under_hold_and_seed_3"
[ "$status" = 1 ] && [ "$(grep -c "fails:" "$work/out")" = 1 ] && grep -q "schedule=hold fails" "$work/out"
expect "the first failure stops the sweep" $?
# A failing run that never started the library left no recording: no
# replay line names a file that is not there.
grep -q "^Reproduce it:  TYNC_SIM=schedule=hold " "$work/out" && ! grep -q "Replay it" "$work/out" &&
  grep -q "it left no recording to replay\.$" "$work/out"
expect "a run that recorded nothing gets no replay line" $?
sweep --seeds 5 --keep-going -- "$work/fails_under_hold_and_seed_3"
[ "$status" = 1 ] && [ "$(grep -c "fails:" "$work/out")" = 2 ] &&
  grep -q "2 of 7 schedules failed: hold, seed:3\.$" "$work/out"
expect "--keep-going runs every schedule and sums up" $?

# --junit: one test case per schedule; --shard parts are disjoint and make
# the whole; --jobs gives the same verdicts.
cases() { python3 -c '
import sys, xml.etree.ElementTree as ET
for path in sys.argv[1:]:
    for case in ET.parse(path).getroot().iter("testcase"):
        print(case.get("name"), "failed" if case.find("failure") is not None else "passed")
' "$@" | sort; }
sweep --seeds 8 --keep-going --junit "$work/all.xml" -- "$work/fails_under_hold_and_seed_3"
whole=$(cases "$work/all.xml")
[ "$(echo "$whole" | wc -l)" = 10 ] && [ "$(echo "$whole" | grep -c failed)" = 2 ] &&
  python3 -c 'import sys, xml.etree.ElementTree as ET; r = ET.parse(sys.argv[1]).getroot(); sys.exit(not (r.get("tests") == "10" and r.get("failures") == "2"))' "$work/all.xml"
expect "--junit writes a test case per schedule" $?
for k in 1 2 3; do "$explore" --seeds 8 --keep-going --shard "$k/3" --junit "$work/part$k.xml" -- "$work/fails_under_hold_and_seed_3" >/dev/null 2>&1; done
[ "$(cases "$work/part1.xml" "$work/part2.xml" "$work/part3.xml")" = "$whole" ] &&
  [ "$(cases "$work/part1.xml" "$work/part2.xml" "$work/part3.xml" | sort -u | wc -l)" = 10 ]
expect "--shard parts are disjoint and make the whole sweep" $?
# Schedule i of the sweep, counted from 1, goes to part ((i - 1) mod N) + 1.
[ "$(cases "$work/part1.xml" | cut -d' ' -f1 | tr '\n' ' ')" = "schedule=hold schedule=seed:2 schedule=seed:5 schedule=seed:8 " ] &&
  [ "$(cases "$work/part3.xml" | cut -d' ' -f1 | tr '\n' ' ')" = "schedule=seed:1 schedule=seed:4 schedule=seed:7 " ]
expect "--shard K/N: schedule i goes to part ((i - 1) mod N) + 1" $?
# A part that holds no schedule would pass having tested nothing: refused,
# and nothing is left behind.
mkdir "$work/shardtmp"
status=0; TMPDIR="$work/shardtmp" "$explore" --seeds 2 --shard 5/30 -- "$work/pass" >"$work/out" 2>&1 || status=$?
[ "$status" = 2 ] && grep -q "shard 5/30 holds no schedule: the sweep has 4 schedules" "$work/out" &&
  [ -z "$(ls -A "$work/shardtmp")" ]
expect "an empty shard exits 2" $?
# One of a thing is one: a schedule, a failure, an event.
sweep --seeds 2 --shard 3/4 -- "$work/pass"
[ "$status" = 0 ] && grep -q "^tync-explore: 1 schedule passed (shard 3/4)\.$" "$work/out"; expect "1 schedule passed" $?
sweep --seeds 0 --shard 1/2 --keep-going -- "$work/fails_under_hold_and_seed_3"
[ "$status" = 1 ] && grep -q "^tync-explore: 1 of 1 schedule failed (shard 1/2): hold\.$" "$work/out"; expect "1 of 1 schedule failed" $?
sweep --all --max-schedules 3 --seeds 0 -- "$work/one_event"
[ "$status" = 0 ] && grep -q "^tync-explore: the client raises 1 event: their 5^1 schedules are more than --max-schedules 3" "$work/out"
expect "the client raises 1 event" $?
sweep --seeds 8 --keep-going --jobs 4 --junit "$work/jobs.xml" -- "$work/fails_under_hold_and_seed_3"
[ "$status" = 1 ] && [ "$(cases "$work/jobs.xml")" = "$whole" ]; expect "--jobs gives the same verdicts" $?

# The replay line keeps the checks settings that made the failure (this
# client leaves the recording it is told to make, as a startup would).
client aborts 'rec=${TYNC_RECORD//%p/$$}; : >"$rec"  # as the library would, at its startup
case "$TYNC_SIM" in *checks=abort*) exit 134;; esac; exit 0'
status=0; TYNC_SIM="checks=abort;cameras=2" "$explore" --seeds 0 --junit "$work/aborts.xml" -- "$work/aborts" >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q "^Replay it:     TYNC_SIM='checks=abort;replay=" "$work/out"
expect "the replay line keeps checks=abort" $?

# A JUnit failure says what the console says: the replay line and the
# recording when the run left one, and that it left none otherwise.
failure() { python3 -c 'import sys, xml.etree.ElementTree as ET
print(next(ET.parse(sys.argv[1]).getroot().iter("failure")).text)' "$1"; }
text=$(failure "$work/aborts.xml")
recording=$(sed -n 's/^Its recording: //p' <<<"$text")
grep -q "^Replay it:     TYNC_SIM='checks=abort;replay=$recording' " <<<"$text" &&
  grep -q "^Reproduce it:  " <<<"$text" && [ -f "$recording" ]
expect "a JUnit failure with a recording has the replay line" $?
sweep --seeds 0 --junit "$work/none.xml" -- "$work/fails_under_hold_and_seed_3"
text=$(failure "$work/none.xml")
[ "$status" = 1 ] && grep -q "^It left no recording to replay\.$" <<<"$text" &&
  ! grep -q "Its recording\|Replay it" <<<"$text"
expect "a JUnit failure without a recording names none" $?

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
