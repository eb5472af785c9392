#!/usr/bin/env python3
"""Fails each heap allocation of a run in turn, and checks how the run ends.

    sweep.py INTERPOSER SORVANE CHECKING_CLIENT TRACE_DIR

For Sorvane's whole run and for a client that checks every call's outputs,
each with the call trace on and off, and for Sorvane recording its run and
replaying a recording of it: first counts the allocations a run
makes, then runs it once per allocation with that one failing. Every run
must end in exit status 0 or 1 (never a signal), print one of the outcomes
that Sorvane's failure table allows (or, for the client, nothing
inconsistent), and draw no misuse report: a failed allocation is the
library's problem, never the client's.
"""
import os
import subprocess
import sys

BANNER = ("////////////////////////////////////\n/// TynC Sorvane Example ///\n"
          "////////////////////////////////////\n\n")
ACTIVATE = "Activating notifications for 'AcquisitionStart' events.\n"
REGISTER = "Registering observer for 'EventAcquisitionStart' feature.\n"
ACQUIRE = "Starting acquisition to trigger event...\n"
EVENT = "\nEvent EventAcquisitionStart has occured.\n"
CODES = (-1, -14)  # what a library call answers when its memory runs out


def sorvane_outcomes():
    """Every (stdout after the banner, exit status) a run may end in."""
    allowed = {(ACTIVATE + REGISTER + ACQUIRE + EVENT, 0),
               (ACTIVATE, 1),
               (ACTIVATE + REGISTER + ACQUIRE, 1),
               ("insufficient memory available"
                "Error! Could not get a list of cameras or no cameras detected. Error code: -14\n"
                "Could not open camera or no camera available. Error code: -14\n", 1)}
    for code in CODES:
        allowed.add((f"Could not start Tyn system. Error code: {code}\n", 1))
        allowed.add((f"Error! Could not get a list of cameras or no cameras detected. Error code: {code}\n"
                     f"Could not open camera or no camera available. Error code: {code}\n", 1))
        allowed.add((f"Could not open camera or no camera available. Error code: {code}\n", 1))
        allowed.add((ACTIVATE + REGISTER + f"Could not register observer. Error code: {code}\n", 1))
    return allowed


def run(command, env):
    done = subprocess.run(command, env=env, capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def sweep(name, command, base_env, judge):
    count_file = base_env["FAIL_ALLOC_COUNT"]
    env = dict(base_env, FAIL_ALLOC_AT="0")
    status, out, err = run(command, env)
    problem = judge(status, out, err)
    if problem:
        return [f"{name}, no allocation failing: {problem}"]
    with open(count_file) as f:
        total = int(f.read())
    failures = []
    outcomes = {}
    for n in range(1, total + 1):
        status, out, err = run(command, dict(base_env, FAIL_ALLOC_AT=str(n)))
        problem = judge(status, out, err)
        if problem:
            failures.append(f"{name}, allocation {n} of {total} failing: {problem}\n"
                            f"  stdout: {out!r}\n  stderr: {err!r}")
        outcomes[status] = outcomes.get(status, 0) + 1
    print(f"{name}: {total} allocations, each failed in turn; exit statuses {sorted(outcomes.items())}")
    return failures


def judge_common(status, err):
    if status < 0 or status > 1 and status != 3:
        return f"ended by signal {-status}" if status < 0 else f"exit status {status}"
    if "tync: TYNC-" in err:
        return "a misuse report"
    return None


def main():
    interposer, sorvane, client, trace_dir = sys.argv[1:5]
    allowed = sorvane_outcomes()

    def judge_sorvane(status, out, err):
        problem = judge_common(status, err)
        if problem:
            return problem
        if not out.startswith(BANNER):
            return "no banner"
        if (out[len(BANNER):], status) not in allowed:
            return "an outcome the failure table does not give"
        return None

    def judge_client(status, out, err):
        problem = judge_common(status, err)
        if problem:
            return problem
        if status != 0:
            return out.strip() or f"exit status {status}"
        return None

    failures = []
    for traced in (False, True):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TYNC_SIM")}
        env["LD_PRELOAD"] = interposer
        env["FAIL_ALLOC_COUNT"] = os.path.join(trace_dir, "count")
        label = "trace on" if traced else "trace off"
        if traced:
            env["TYNC_SIM_TRACE"] = os.path.join(trace_dir, "trace.txt")
        failures += sweep(f"Sorvane, {label}", [sorvane], env, judge_sorvane)
        failures += sweep(f"checking client, {label}", [client], env, judge_client)
    # Recording, and replaying: a replay that cannot allocate is never
    # reported as the client's divergence.
    env = {k: v for k, v in os.environ.items() if not k.startswith("TYNC_")}
    recording = os.path.join(trace_dir, "sweep.recording")
    status, _, err = run([sorvane], dict(env, TYNC_RECORD=recording))
    if status != 0 or err:
        failures.append(f"Sorvane could not record a run to replay: exit status {status}, {err!r}")
    env["LD_PRELOAD"] = interposer
    env["FAIL_ALLOC_COUNT"] = os.path.join(trace_dir, "count")
    failures += sweep("Sorvane, recording", [sorvane],
                      dict(env, TYNC_RECORD=os.path.join(trace_dir, "swept.recording")), judge_sorvane)
    def judge_replay(status, out, err):
        # Sorvane's own allocation failed: it really went another way than
        # the run recorded, and the replay may say so.
        if "insufficient memory available" in out and err.startswith("tync: TYNC-REPLAY-DIVERGED: "):
            err = ""
        return judge_sorvane(status, out, err)

    failures += sweep("Sorvane, replaying", [sorvane], dict(env, TYNC_SIM="replay=" + recording), judge_replay)
    for failure in failures:
        print(failure)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
