#!/usr/bin/env bash
# tync-explore.exe under Wine, a row each: a sweep of Sorvane.exe passes;
# race clients of the catalogue fail under the schedule that shows them, and
# both printed lines, run by cmd.exe as a user would paste them, fail again;
# their corrected twins pass; --all finds the one failing order; a client
# that cannot start (no such program, a DLL missing) exits 2; an exit code,
# a crash's exception and the loader's failure are told apart; the time bound
# kills the client and the child it started; --jobs gives the same verdicts;
# the sweep's folders are made under %TEMP% (none left after a pass) and
# apart under --keep; the user's settings and the client's arguments reach
# each run whole; paths and arguments beyond ASCII.
#   check_explore.sh WINE MINGW_BUILD_DIR
set -uo pipefail
wine=$1 build=$(cd "$2" && pwd)
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
windows_path() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
explore=$(windows_path "$build/tync-explore.exe")
exe() { windows_path "$build/$1.exe"; }
passed=0 failed=0
expect() { # NAME CONDITION-STATUS (0: true)
  if [ "$2" = 0 ]; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAILED $1"; sed 's/^/  | /' "$work/out" | head -30
  fi
}
sweep() { # ARGS...: the runner's standard error and output in $work/out (line ends as Unix's), its status in $status
  status=0
  "$wine" "$explore" "$@" >"$work/out.crlf" 2>&1 || status=$?
  tr -d '\r' <"$work/out.crlf" >"$work/out"
}
# Runs a printed line as cmd.exe runs it from a batch file; its status in
# $line_status, its standard error in $work/line.err.
run_line() {
  printf '@%s\r\n' "$1" >"$work/line.bat"
  line_status=0
  "$wine" cmd /c "$(windows_path "$work/line.bat")" >"$work/line.out" 2>"$work/line.err" || line_status=$?
}
line_of() { sed -n "s/^$1 *//p" "$work/out" | head -1; }

# --help: the usage on standard output, exit 0.
status=0; "$wine" "$explore" --help >"$work/help" 2>"$work/out" || status=$?
[ "$status" = 0 ] && grep -q "^usage: tync-explore" "$work/help" && [ ! -s "$work/out" ]
expect "--help prints on standard output and exits 0" $?

sweep --seeds 5 -- "$(exe Sorvane)"
[ "$status" = 0 ] && grep -q "^tync-explore: all 7 schedules passed\.$" "$work/out"; expect "Sorvane.exe passes every schedule" $?

# Each race is found, and each printed line fails again every time, as the
# runner judges a run: an exit status other than 0, or a TYNC- report. (The
# replay of an observer that aborts, as state_set_up_too_late's does, ends
# in a report of the replay's divergence: the recording ends before the
# observer's line.)
for race in flag_read_too_early:hold state_set_up_too_late:eager; do
  name=${race%%:*} schedule=${race#*:}
  sweep --seeds 5 --keep "$(windows_path "$work/kept-$name")" -- "$(exe "race_$name")"
  [ "$status" = 1 ] && grep -q "^tync-explore: schedule=$schedule fails: it exited with status [1-9]" "$work/out"
  expect "$name: found under $schedule" $?
  for which in "Replay it:" "Reproduce it:"; do
    line=$(line_of "$which")
    same=0
    for _ in 1 2 3 4 5; do
      run_line "$line"
      { [ "$line_status" != 0 ] || grep -q "tync: TYNC-" "$work/line.err"; } && same=$((same + 1))
    done
    [ -n "$line" ] && [ "$same" = 5 ]; expect "$name: '$which' fails again 5 of 5 times ($same)" $?
  done
  sweep --seeds 10 -- "$(exe "race_${name}_corrected")"
  [ "$status" = 0 ]; expect "$name: its corrected twin passes" $?
done

# --all: the one failing order of two events, every time, and the
# corrected twin passes every order.
sweep --all -- "$(exe race_first_early_second_late)"
[ "$status" = 1 ] && grep -q "raises 2 events: every one of their 25 schedules" "$work/out" &&
  grep -q "^tync-explore: schedule=points:eager,call2 fails" "$work/out"
expect "--all finds the failing order" $?
for which in "Replay it:" "Reproduce it:"; do
  run_line "$(line_of "$which")"
  [ "$line_status" = 1 ]; expect "--all: '$which' fails again" $?
done
sweep --all -- "$(exe race_first_early_second_late_corrected)"
[ "$status" = 0 ] && grep -q "all 25 schedules passed, every schedule of the client's events" "$work/out"
expect "--all: the corrected twin passes every order" $?

# A client that cannot start: exit 2, one line, no race reported; the same
# for a program whose TynC.dll is not beside it, before a sweep and in one.
sweep --seeds 2 -- "$(windows_path "$work/no-such-client.exe")"
[ "$status" = 2 ] && grep -q "^tync-explore: cannot run .*no-such-client.exe: " "$work/out" && ! grep -q "Replay it" "$work/out"
expect "a client that does not exist exits 2 without a replay line" $?
mkdir "$work/alone"
cp "$build/race_flag_read_too_early.exe" "$work/alone/"
for args in "--seeds 2" "--all"; do
  # shellcheck disable=SC2086
  sweep $args -- "$(windows_path "$work/alone/race_flag_read_too_early.exe")"
  [ "$status" = 2 ] && grep -q "cannot run .*: a DLL it needs was not found$" "$work/out" && ! grep -q "Replay it" "$work/out"
  expect "a client without its DLL exits 2 ($args)" $?
done

# A file that is not a Windows program, a Linux one or text, is said to be
# so: exit 2.
cp /bin/true "$work/linux_program"
echo text >"$work/text.exe"
for program in linux_program text.exe; do
  sweep --seeds 0 -- "$(windows_path "$work/$program")"
  [ "$status" = 2 ] && grep -q "^tync-explore: cannot run .*$program: it is not a Windows program$" "$work/out"
  expect "$program is not a Windows program" $?
done

# How a run ended, as Windows says it: an exit status, an exception's code
# (a crash), or a program the loader could not start (the sweep stops: 2).
for row in "7:1:it exited with status 7\." "0xC0000005:1:it ended by exception 0xC0000005 (an access violation)\." \
           "0xC0000409:1:it ended by exception 0xC0000409 (a fast fail, or a stack buffer overrun)\." \
           "0xC0000135:2:cannot run .*: a DLL it needs was not found$"; do
  code=${row%%:*} rest=${row#*:}
  want_status=${rest%%:*} want=${rest#*:}
  sweep --seeds 0 -- "$(exe explore_client)" exit "$code"
  [ "$status" = "$want_status" ] && grep -q "$want" "$work/out"; expect "a client that ends with $code" $?
done

# At the time bound the whole job is killed: the child the client started
# (once the client said that it had, before the bound) ends with it. A
# process killed ends soon after, not at once: the check waits on the
# child's mutex, abandoned when it ends, with a bound that only a child never
# killed reaches.
mutex="tync-explore-test-$$"
sweep --seeds 0 --timeout 5 --keep "$(windows_path "$work/hang")" -- "$(exe explore_client)" hang "$mutex"
gone=0
if grep -qs "the child holds the mutex" "$work"/hang/*/hold.out; then
  "$wine" "$(exe explore_client)" gone "$mutex" || gone=$?
fi
[ "$status" = 1 ] && grep -q "schedule=hold fails: it did not end within 5 s\.$" "$work/out" && [ "$gone" = 0 ]
expect "the client and its child are killed at the bound" $?

# --jobs: the same verdicts, schedule by schedule, as one at a time.
cases() { python3 -c '
import sys, xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    print(case.get("name"), "failed" if case.find("failure") is not None else "passed")
' "$1" | sort; }
sweep --seeds 10 --keep-going --junit "$(windows_path "$work/one.xml")" -- "$(exe race_state_set_up_too_late)"
sweep --seeds 10 --keep-going --jobs 6 --junit "$(windows_path "$work/six.xml")" -- "$(exe race_state_set_up_too_late)"
[ "$status" = 1 ] && [ "$(cases "$work/one.xml" | wc -l)" = 12 ] && [ "$(cases "$work/one.xml")" = "$(cases "$work/six.xml")" ]
expect "--jobs 6 gives the verdicts of --jobs 1" $?

# The folder of a sweep is made under %TEMP% (TMP's first, as GetTempPath
# reads them), and nothing is left there after a pass. Wine gives a program
# it starts from Linux its own TMP and TEMP: they are set in cmd.exe, as a
# user sets them.
mkdir "$work/temp"
temp=$(windows_path "$work/temp")
printf '@set "TMP=%s"\r\n@set "TEMP=%s"\r\n@%s --seeds 3 -- %s\r\n' "$temp" "$temp" "$explore" "$(exe Sorvane)" \
  >"$work/temp.bat"
status=0; "$wine" cmd /c "$(windows_path "$work/temp.bat")" >"$work/out" 2>&1 || status=$?
[ "$status" = 0 ] && grep -q "all 5 schedules passed" "$work/out" && [ -z "$(ls -A "$work/temp")" ]
expect "a pass leaves nothing in %TEMP%" $?
printf '@set "TMP=%s"\r\n@set "TEMP=%s"\r\n@%s --seeds 0 -- %s\r\n' "$temp" "$temp" "$explore" \
  "$(exe race_flag_read_too_early)" >"$work/temp.bat"
status=0; "$wine" cmd /c "$(windows_path "$work/temp.bat")" >"$work/out.crlf" 2>&1 || status=$?
tr -d '\r' <"$work/out.crlf" >"$work/out"
recording=$(sed -n 's/.*its recording in \(.*\)\.$/\1/p' "$work/out")
[ "$status" = 1 ] && case "$recording" in "$temp\\tync-explore-"*) true ;; *) false ;; esac &&
  [ "$(find "$work/temp" -mindepth 2 -name hold.out | wc -l)" = 1 ]
expect "a failure's files are in a folder of its own under %TEMP%" $?

# --keep DIR: what was there stays, and two sweeps at once keep apart.
mkdir "$work/shared"
echo mine >"$work/shared/hold.out"
sweep --seeds 0 --keep "$(windows_path "$work/shared")" -- "$(exe race_flag_read_too_early)" & first=$!
status2=0
"$wine" "$explore" --seeds 0 --keep "$(windows_path "$work/shared")" -- "$(exe race_flag_read_too_early)" \
  >/dev/null 2>&1 || status2=$?
wait "$first"
[ "$status2" = 1 ] && [ "$(cat "$work/shared/hold.out")" = mine ] &&
  [ "$(find "$work/shared" -mindepth 1 -maxdepth 1 -type d -name 'tync-explore-*' | wc -l)" = 2 ]
expect "--keep DIR leaves what was there, and two sweeps apart" $?

# --keep DIR given with / (Wine reads it on the current drive): every path
# the runner prints is a Windows one, with \ only (the / of "cmd /c" aside).
sweep --seeds 0 --keep "$work/slashed" -- "$(exe race_flag_read_too_early)"
[ "$status" = 1 ] && grep -q "^Its output is in .*slashed\\\\tync-explore-" "$work/out" &&
  ! grep -E "^(Replay it|Its output)" "$work/out" | sed 's#^Replay it: *cmd /c ##' | grep -q /
expect "--keep DIR with / prints Windows paths" $?

# The user's own settings go along with each schedule: no camera, so
# Sorvane fails, and the line that reproduces it says so.
status=0
TYNC_SIM="cameras=0" "$wine" "$explore" --seeds 0 -- "$(exe Sorvane)" >"$work/out.crlf" 2>&1 || status=$?
tr -d '\r' <"$work/out.crlf" >"$work/out"
[ "$status" = 1 ] && grep -q "^Reproduce it:  cmd /c \"set \"TYNC_SIM=cameras=0;schedule=hold\" && " "$work/out"
expect "the user's TYNC_SIM goes along" $?

# The client's arguments reach it whole, in the sweep and from the line
# that reproduces it.
words=("a b" 'quote"d' 'back\slash\' "" 'x&y|z' "tab	here")
sweep --seeds 0 --keep "$(windows_path "$work/echo")" -- "$(exe explore_client)" echo "${words[@]}"
printf '%s\n' "${words[@]}" >"$work/words"
tr -d '\r' <"$(find "$work/echo" -name hold.out)" | diff -u "$work/words" - >/dev/null
expect "the arguments reach the client whole" $?
run_line "$(line_of "Reproduce it:")"
[ "$line_status" = 3 ] && tr -d '\r' <"$work/line.out" | diff -u "$work/words" - >/dev/null
expect "the arguments reach it whole from the printed line" $?

# Paths and arguments beyond ASCII: the folder under --keep, the recording
# in it, and the line that replays it (cmd.exe reads a batch file in the
# console's code page, here 437: the line is written in it).
export LC_ALL=C.UTF-8
wide="$work/kept é ü ☃"
sweep --seeds 0 --keep "$(windows_path "$wide")" -- "$(exe explore_client)" echo "Grüße ☃"
printf 'Grüße ☃\n' >"$work/words"
[ "$status" = 1 ] && tr -d '\r' <"$(find "$wide" -name hold.out)" | diff -u "$work/words" - >/dev/null &&
  grep -qF "Its output is in $(windows_path "$wide")\\tync-explore-" "$work/out"
expect "a folder and an argument beyond ASCII" $?
wide="$work/kept é ü"
sweep --seeds 0 --keep "$(windows_path "$wide")" -- "$(exe race_flag_read_too_early)"
recording=$(sed -n 's/.*its recording in \(.*\)\.$/\1/p' "$work/out")
printf '@%s\r\n' "$(line_of "Replay it:")" | iconv -f UTF-8 -t CP437 >"$work/line.bat"
line_status=0
"$wine" cmd /c "$(windows_path "$work/line.bat")" >/dev/null 2>"$work/line.err" || line_status=$?
[ "$status" = 1 ] && [ -f "$(printf '%s' "${recording#Z:}" | tr '\\' /)" ] && [ "$line_status" = 1 ] &&
  grep -q "the event had not come" "$work/line.err"
expect "a recording beyond ASCII, replayed" $?

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
