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

# --help: the usage on standard output, exit 0.
status=0; "$explore" --help >"$work/help" 2>"$work/out" || status=$?
[ "$status" = 0 ] && grep -q "^usage: tync-explore" "$work/help" && [ ! -s "$work/out" ]; expect "--help prints on standard output and exits 0" $?

# A client that cannot be started: exit 2, one line, no race reported.
sweep --seeds 2 -- "$work/no-such-client"
[ "$status" = 2 ] && grep -q "cannot run $work/no-such-client" "$work/out" && ! grep -q "Replay it" "$work/out"
expect "a client that cannot start exits 2 without a replay line" $?

# Numbers past their bounds are refused, not wrapped.
for args in "--seeds 18446744073709551615" "--seeds 100001" "--timeout 10000000000" "--timeout 4294968" \
            "--timeout 0" "--jobs 0" "--jobs 65" "--shard 0/3" "--shard 4/3" "--shard 1/0" "--seeds -1"; do
  # shellcheck disable=SC2086
  sweep $args -- "$work/pass"
  [ "$status" = 2 ] && grep -q "bad value for" "$work/out"; expect "refused: $args" $?
done

# A schedule of the user's own in TYNC_SIM is refused once.
status=0; TYNC_SIM="cameras=2;schedule=eager" "$explore" --seeds 2 -- "$work/pass" >"$work/out" 2>&1 || status=$?
[ "$status" = 2 ] && [ "$(grep -c "TYNC_SIM holds schedule=eager" "$work/out")" = 1 ]; expect "a user's schedule= is refused once" $?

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

# A passing sweep leaves nothing in the temporary folder.
mkdir "$work/empty"
status=0; TMPDIR="$work/empty" "$explore" --seeds 3 -- "$work/pass" >"$work/out" 2>&1 || status=$?
[ "$status" = 0 ] && [ -z "$(ls -A "$work/empty")" ]; expect "a pass leaves nothing behind" $?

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
sweep --seeds 8 --keep-going --jobs 4 --junit "$work/jobs.xml" -- "$work/fails_under_hold_and_seed_3"
[ "$status" = 1 ] && [ "$(cases "$work/jobs.xml")" = "$whole" ]; expect "--jobs gives the same verdicts" $?

# The replay line keeps the checks settings that made the failure (this
# client leaves the recording it is told to make, as a startup would).
client aborts 'rec=${TYNC_RECORD//%p/$$}; : >"$rec"  # as the library would, at its startup
case "$TYNC_SIM" in *checks=abort*) exit 134;; esac; exit 0'
status=0; TYNC_SIM="checks=abort;cameras=2" "$explore" --seeds 0 -- "$work/aborts" >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q "^Replay it:     TYNC_SIM='checks=abort;replay=" "$work/out"
expect "the replay line keeps checks=abort" $?

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
