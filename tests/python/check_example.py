"""Runs pytest with the tync plugin over example/test_cameras.py, a user's
test file, and checks each item's outcome and how it failed:

  two cameras counting events            passes
  an unknown camera: TyncError -3        passes
  a flag read too early, 22 schedules    fails under hold, passes under eager; each item named by its schedule
  its corrected twin                     passes under all 22
  a second startup through raw           fails with TYNC-ALREADY-STARTED, its problem and fix (pytest captures)
  an observer that raises                fails with its KeyError

then runs the command the failing hold item printed, which replays its
recording to the same failure.

  check_example.py PYTHON [PYTEST ARGUMENTS...]

PYTHON runs pytest; the environment says where the package and the library
are (PYTHONPATH, TYNC_LIBRARY), and the arguments load the plugin where no
entry point does (-p tync.pytest_plugin). Prints each item's outcome.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEDULES = ["hold", "eager"] + [f"seed:{n}" for n in range(1, 21)]
FIX = "start once; again only after the shutdown returned"

# item: (outcome, what the failure must say)
EXPECTED = {
    "test_two_cameras_count_their_events": ("passed", None),
    "test_an_unknown_camera_is_not_found": ("passed", None),
    "test_flag_read_too_early[hold]": ("failed", "the event had not come"),
    "test_flag_read_too_early[eager]": ("passed", None),
    "test_a_second_startup": ("failed", "TYNC-ALREADY-STARTED"),
    "test_an_observer_that_raises": ("failed", "KeyError: 'no such key'"),
}
EXPECTED.update({f"test_flag_read_after_the_shutdown[{s}]": ("passed", None) for s in SCHEDULES})


def run_pytest(python, folder, arguments, junit):
    command = [python, "-m", "pytest", "-p", "no:cacheprovider", "-rA", f"--junitxml={junit}", *arguments]
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True, timeout=600)
    return result.stdout + result.stderr


def outcomes(junit):
    found = {}
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        failure = case.find("failure")
        if failure is None:
            failure = case.find("error")
        outcome = "skipped" if case.find("skipped") is not None else "passed" if failure is None else "failed"
        text = "" if failure is None else (failure.get("message") or "") + "\n" + (failure.text or "")
        found[case.get("name")] = (outcome, text)
    return found


def main(python, arguments):
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        shutil.copy(os.path.join(HERE, "example", "test_cameras.py"), folder)
        output = run_pytest(python, folder, ["test_cameras.py", *arguments], os.path.join(folder, "run.xml"))
        if not os.path.exists(os.path.join(folder, "run.xml")):
            print(output)
            return ["pytest wrote no result"]
        found = outcomes(os.path.join(folder, "run.xml"))
        for name, (outcome, text) in sorted(found.items()):
            print(f"{outcome:7} {name}")
        for name, (outcome, says) in EXPECTED.items():
            got, text = found.get(name, ("missing", ""))
            if got != outcome or (says is not None and says not in text):
                problems.append(f"{name}: expected {outcome}{' saying ' + repr(says) if says else ''}, got {got}:"
                                f"\n{text}")
        racy = [name for name in found if name.startswith("test_flag_read_too_early[")]
        if sorted(racy) != sorted(f"test_flag_read_too_early[{s}]" for s in SCHEDULES):
            problems.append(f"the race's items are {racy}, not one for each of the 22 schedules")
        misuse = found.get("test_a_second_startup", ("", ""))[1]
        if FIX not in misuse or "startup null -> -8" not in misuse:
            problems.append(f"the misuse's failure lacks its call or fix:\n{misuse}")

        # The failing hold item's replay command fails it the same way.
        block = output[output.find("test_flag_read_too_early[hold] _"):]
        replay = re.search(r"^Replay it: (.*)$", block, re.M)
        if replay is None:
            problems.append("the failing hold item printed no replay command:\n" + output)
        else:
            command = shlex.split(replay.group(1))
            if not command[-1].startswith("--tync-replay=") or not os.path.exists(command[-1].split("=", 1)[1]):
                problems.append(f"the replay command names no kept recording: {replay.group(1)}")
            again = subprocess.run(command, cwd=folder, capture_output=True, text=True, timeout=120)
            if again.returncode != 1 or "1 failed" not in again.stdout or "the event had not come" not in again.stdout:
                problems.append(f"the replay did not fail the same way:\n{again.stdout}{again.stderr}")
            else:
                print("replayed: test_flag_read_too_early[hold] fails again: the event had not come")
    return problems


if __name__ == "__main__":
    found_problems = main(sys.argv[1], sys.argv[2:])
    for problem in found_problems:
        print("FAILED", problem)
    sys.exit(1 if found_problems else 0)
