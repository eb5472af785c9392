"""A Python client of the library through ctypes, run the ways Python
programs use it, each in a process of its own:

  normal       CDLL, a whole session: one event per start, nothing reported
  exit         sys.exit(3) with events pending and no shutdown: the process
               exits 3, and the library reports the missing shutdown (the
               interpreter ends the thread that was calling an observer)
  copy         RTLD_LOCAL (ctypes' default) with a copy of the library as
               TYNC_NEXT: the copy is taken as the next library
  pydll        PyDLL keeps the interpreter's lock through tync_shutdown,
               which waits for an observer that needs that lock: the library
               says what the shutdown waits for (the test then ends it)

  check_ctypes.py LIBRARY            runs every case
  check_ctypes.py LIBRARY CASE       one client (what the cases run)
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import threading

OBSERVER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)


def declare(lib):
    lib.tync_startup.argtypes = [ctypes.c_void_p]
    lib.tync_startup.restype = ctypes.c_int32
    lib.tync_shutdown.argtypes = []
    lib.tync_shutdown.restype = None
    lib.tync_open_camera.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p)]
    lib.tync_open_camera.restype = ctypes.c_int32
    lib.tync_set_enum_feature.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.tync_set_enum_feature.restype = ctypes.c_int32
    lib.tync_register_feature_observer.argtypes = [ctypes.c_void_p, ctypes.c_char_p, OBSERVER, ctypes.c_void_p]
    lib.tync_register_feature_observer.restype = ctypes.c_int32
    lib.tync_run_command.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.tync_run_command.restype = ctypes.c_int32
    return lib


def session(lib, observer, starts):
    """Starts, opens SIM-0, observes its AcquisitionStart, starts and stops it."""
    assert lib.tync_startup(None) == 0
    camera = ctypes.c_void_p()
    assert lib.tync_open_camera(b"SIM-0", 1, ctypes.byref(camera)) == 0
    assert lib.tync_register_feature_observer(camera, b"EventAcquisitionStart", observer, None) == 0
    assert lib.tync_set_enum_feature(camera, b"EventNotification", b"On") == 0
    for _ in range(starts):
        assert lib.tync_run_command(camera, b"AcquisitionStart") == 0
        assert lib.tync_run_command(camera, b"AcquisitionStop") == 0


def client(path, case):
    events = []
    observer = OBSERVER(lambda camera, feature, context: events.append(feature))
    if case in ("normal", "copy"):
        lib = declare(ctypes.CDLL(path))
        for _ in range(3):
            session(lib, observer, 100)
            lib.tync_shutdown()
        print(len(events))
    elif case == "exit":
        lib = declare(ctypes.CDLL(path))
        session(lib, observer, 1000)
        sys.exit(3)
    elif case == "pydll":
        lib = declare(ctypes.PyDLL(path))
        entered = threading.Event()
        go = threading.Event()

        def waits(camera, feature, context):
            entered.set()
            go.wait()  # to return from here the thread needs the interpreter's lock again

        blocked = OBSERVER(waits)
        # The main thread keeps the lock from go.set() into tync_shutdown:
        # the interpreter takes it away only after this interval.
        sys.setswitchinterval(1000)
        session(lib, blocked, 1)
        entered.wait()
        go.set()
        lib.tync_shutdown()  # PyDLL: with the lock held, waiting for the observer


def run(path, case, env, timeout=120):
    return subprocess.run([sys.executable, __file__, path, case], env=env, capture_output=True, text=True,
                          timeout=timeout)


def main(path):
    base = {k: v for k, v in os.environ.items() if not k.startswith(("TYNC_", "ALT_TYNC_"))}
    failures = []

    def expect(name, condition, result):
        if not condition:
            failures.append(name)
            print(f"FAILED {name}: exit {result.returncode}\n--- out\n{result.stdout}--- err\n{result.stderr}")
        else:
            print(f"passed {name}")

    r = run(path, "normal", dict(base, TYNC_SIM="checks=abort"))
    expect("normal", r.returncode == 0 and r.stdout == "300\n" and r.stderr == "", r)

    r = run(path, "exit", dict(base, TYNC_SIM="checks=report"))
    expect("exit with events pending", r.returncode == 3 and "terminate called" not in r.stderr
           and "tync: TYNC-NO-SHUTDOWN: " in r.stderr, r)

    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, os.path.basename(path))
        shutil.copy(path, copy)
        trace = os.path.join(folder, "trace.txt")
        r = run(path, "copy", dict(base, TYNC_NEXT=copy, TYNC_SIM="checks=abort", TYNC_SIM_TRACE=trace))
        lines = open(trace).read().splitlines() if os.path.exists(trace) else []
        expect("a copy as TYNC_NEXT under RTLD_LOCAL", r.returncode == 0 and r.stdout == "300\n" and r.stderr == ""
               and lines.count("startup null -> 0") == 3, r)

    # The report comes after the observer budget; the process is then ended.
    process = subprocess.Popen([sys.executable, __file__, path, "pydll"], env=dict(
        base, TYNC_SIM="checks.observer_budget_ms=200"), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # A library that never reports would leave the client hanging: it is
    # ended after a minute, a guard only, as the report comes after 200 ms.
    guard = threading.Timer(60, process.kill)
    guard.start()
    said = ""
    for line in process.stderr:
        said += line
        if "TYNC-SLOW-OBSERVER" in line:
            break
    guard.cancel()
    process.kill()
    process.wait()
    ok = "tync: TYNC-SLOW-OBSERVER: observer [SIM-0] \"EventAcquisitionStart\": tync_shutdown has waited" in said \
        and "ctypes.PyDLL" in said
    if not ok:
        failures.append("pydll")
        print(f"FAILED a PyDLL shutdown held up by its observer\n--- err\n{said}")
    else:
        print("passed a PyDLL shutdown held up by its observer")

    if failures:
        sys.exit(1)


if __name__ == "__main__":
    if len(sys.argv) == 3:
        client(sys.argv[1], sys.argv[2])
    else:
        main(sys.argv[1])
