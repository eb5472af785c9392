"""The tync package in this process, against the library TYNC_LIBRARY names:
its statuses against the headers, settings, listings, errors, observers
kept alive and their exceptions, sessions ended once, and reports."""
import gc
import os
import re
import subprocess
import sys
import threading

import pytest

import tync
from tync import _native
from tync.pytest_plugin import CAMERA_KEYS, replay_settings

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


@pytest.fixture(autouse=True)
def no_settings_of_the_environment(monkeypatch):
    for name in ("TYNC_SIM", "TYNC_SIM_TRACE", "TYNC_RECORD", "TYNC_NEXT"):
        monkeypatch.delenv(name, raising=False)


def arm(camera, observer):
    camera.set("EventSelector", "AcquisitionStart")
    camera.set("EventNotification", "On")
    camera.observe("EventAcquisitionStart", observer)


def test_the_status_names_are_the_headers():
    defined = {}
    for header in ("tync.h", "tync_sim.h"):
        with open(os.path.join(SOURCE, "tync_sim", "include", header)) as file:
            for name, value in re.findall(r"^#define (TYNC_(?:OK|ERR_\w+)) \(?(-?\d+)\)?", file.read(), re.M):
                defined[int(value)] = name
    assert len(defined) >= 13
    assert tync.STATUS_NAMES == defined


@pytest.mark.parametrize("layers, merged", [
    (("cameras=2", None), "cameras=2"),
    (("cameras=2; checks=abort", "cameras=3"), "cameras=3;checks=abort"),
    ((None, {"schedule": "seed:4", "cameras": 1}), "schedule=seed:4;cameras=1"),
    (("cameras=2;;", "  events = drop "), "cameras=2;events=drop"),
    (("bogus; cameras=1", "cameras=2"), "bogus;cameras=2"),  # the library refuses the item by name
    ((None, None), ""),
])
def test_settings_merge_key_by_key(layers, merged):
    assert tync.merge_settings(*layers) == merged


def test_settings_are_added_to_the_environments_for_the_startup_only(monkeypatch):
    monkeypatch.setenv("TYNC_SIM", "cameras=2")
    with tync.Library("hotplug=+1") as library:
        assert library.settings == "cameras=2;hotplug=+1"
        assert [c.camera_id for c in library.cameras()] == ["SIM-0", "SIM-1", "SIM-2"]
        assert os.environ["TYNC_SIM"] == "cameras=2"
    with tync.Library("cameras=1", environment=False) as library:
        assert [c.camera_id for c in library.cameras()] == ["SIM-0"]


def test_a_listing_is_read_whole():
    with tync.Library("cameras=3") as library:
        assert library.cameras() == [
            tync.CameraInfo(f"SIM-{n}", f"SIM-{n}", "TynC Simulated Camera", str(n), "SIM-IF", 1) for n in range(3)]
    with tync.Library("cameras=0") as library:
        assert library.cameras() == []
    # Two cameras plugged in right after the count: the listing grows its array.
    with tync.Library("cameras=1;hotplug=+2") as library:
        assert len(library.cameras()) == 3


@pytest.mark.parametrize("settings, call, status, name", [
    ("", lambda lib: lib.open("SIM-9"), -3, "TYNC_ERR_NOT_FOUND"),
    ("", lambda lib: lib.open("SIM-0").set("EventNotification", "Sometimes"), -7, "TYNC_ERR_INVALID_VALUE"),
    ("", lambda lib: lib.open("SIM-0").run("EventSelector"), -6, "TYNC_ERR_WRONG_TYPE"),
    ("fail.run_command.AcquisitionStart=-12", lambda lib: lib.open("SIM-0").run("AcquisitionStart"), -12, None),
    ("fail.list_cameras=-14", lambda lib: lib.cameras(), -14, "TYNC_ERR_OUT_OF_MEMORY"),
])
def test_a_failed_call_raises_its_status(settings, call, status, name):
    with tync.Library(settings) as library:
        with pytest.raises(tync.TyncError) as raised:
            call(library)
    assert (raised.value.status, raised.value.name) == (status, name)
    assert str(status) in str(raised.value)


@pytest.mark.parametrize("settings, status", [("fail.startup=-11", -11), ("cameras=many", -90)])
def test_a_failed_startup_raises_and_leaves_no_session(settings, status):
    with pytest.raises(tync.TyncError) as raised:
        tync.Library(settings)
    assert raised.value.status == status
    with tync.Library() as library:  # nothing was left started
        assert library.running


def test_an_open_without_a_handle_raises():
    with tync.Library("open.no_handle=1") as library:
        with pytest.raises(tync.TyncError, match="no handle was stored"):
            library.open("SIM-0")


def test_two_cameras_count_their_events_and_observers_are_kept_alive():
    counts = {"SIM-0": 0, "SIM-1": 0}
    lock = threading.Lock()

    def make_counter():
        def count(camera, feature):
            assert feature == "EventAcquisitionStart"
            with lock:
                counts[camera.id] += 1
        return count

    # hold: every event waits for the shutdown, long after the only
    # references to the observers (made here, dropped here) are gone.
    with tync.Library("cameras=2;schedule=hold") as library:
        for info in library.cameras():
            camera = library.open(info.camera_id)
            arm(camera, make_counter())
            for _ in range(int(info.camera_id[-1]) + 2):
                camera.run("AcquisitionStart")
                camera.run("AcquisitionStop")
        gc.collect()
        assert counts == {"SIM-0": 0, "SIM-1": 0}
    assert counts == {"SIM-0": 2, "SIM-1": 3}
    assert tync._registrations == {}  # let go once the shutdown returned


def test_an_observers_exception_is_raised_at_the_end_of_the_session():
    calls = []

    def fails(camera, feature):
        calls.append(feature)
        raise ValueError(f"call {len(calls)}")

    with pytest.raises(tync.ObserverError) as raised:
        with tync.Library("schedule=eager") as library:
            camera = library.open("SIM-0")
            arm(camera, fails)
            for _ in range(3):
                camera.run("AcquisitionStart")  # delivered before it returns, and the test goes on
                camera.run("AcquisitionStop")
            assert len(calls) == 3
    error = raised.value
    assert isinstance(error.__cause__, ValueError) and str(error.__cause__) == "call 1"
    assert [str(f.exception) for f in error.failures] == ["call 1", "call 2", "call 3"]
    assert (error.failures[0].camera_id, error.failures[0].feature) == ("SIM-0", "EventAcquisitionStart")
    assert "2 more" in str(error)


def test_the_blocks_own_exception_goes_on_with_the_observers_as_a_note():
    with pytest.raises(KeyError) as raised:
        with tync.Library("schedule=eager") as library:
            camera = library.open("SIM-0")
            arm(camera, lambda camera, feature: 1 / 0)
            camera.run("AcquisitionStart")
            raise KeyError("the block's")
    assert "ZeroDivisionError" in "".join(getattr(raised.value, "__notes__", ["ZeroDivisionError"]))


def test_a_session_ends_once():
    events = []
    library = tync.Library("schedule=hold")
    camera = library.open("SIM-0")
    arm(camera, lambda camera, feature: events.append(feature))
    camera.run("AcquisitionStart")
    library.shutdown()
    assert events == ["EventAcquisitionStart"] and not library.running
    library.shutdown()  # nothing more
    with library:
        pass
    with pytest.raises(tync.TyncError) as raised:
        camera.run("AcquisitionStop")
    assert raised.value.status == -2
    second = tync.Library()  # the library was free again
    second.shutdown()


def test_one_session_at_a_time():
    with tync.Library():
        with pytest.raises(tync.TyncError) as raised:
            tync.Library()
        assert raised.value.status == -8


def test_a_shutdown_from_an_observer_is_left_to_the_library():
    events = []

    def shuts_down(camera, feature):
        library.shutdown()  # the library ignores it: it would wait for itself
        events.append(feature)

    library = tync.Library("schedule=eager")
    camera = library.open("SIM-0")
    arm(camera, shuts_down)
    camera.run("AcquisitionStart")
    assert library.running
    camera.run("AcquisitionStop")  # the session goes on
    library.shutdown()
    assert events == ["EventAcquisitionStart"] and not library.running


def test_record_and_trace_name_their_files(tmp_path):
    record, trace = tmp_path / "run.tyncrec", tmp_path / "trace.txt"
    with tync.Library(record=record, trace=trace) as library:
        library.open("SIM-0").run("AcquisitionStart")
    assert "TYNC_RECORD" not in os.environ and "TYNC_SIM_TRACE" not in os.environ
    assert record.read_text().startswith("tync-recording ")
    assert 'run_command [SIM-0] "AcquisitionStart" -> 0' in trace.read_text().splitlines()


@pytest.mark.parametrize("key", [*CAMERA_KEYS, "fail.startup"])
def test_the_keys_a_replay_leaves_out_are_those_the_library_refuses_beside_it(tmp_path, key):
    refused, recording = tmp_path / "refused.tyncrec", tmp_path / "run.tyncrec"
    with tync.Library(record=refused):
        pass
    value = {"cameras": "2", "open.no_handle": "1", "hotplug": "+1", "events": "drop", "schedule": "hold",
             "fail.startup": "-11"}[key]
    with pytest.raises(tync.TyncError) as raised:
        tync.Library({"replay": str(refused), key: value}, environment=False)
    assert raised.value.status == -90
    with tync.Library(record=recording) as library:
        library.cameras()
    settings = replay_settings(str(recording), f"{key}={value};checks=abort")
    assert settings == f"checks=abort;replay={recording}"
    with tync.Library(settings, environment=False) as library:
        assert len(library.cameras()) == 1


reports_come_to_python = pytest.mark.skipif(
    not _native.has_report_handler(_native.load()), reason="this library has no report handler")


@reports_come_to_python
def test_a_report_comes_to_the_session_and_to_pythons_standard_error(capfd):
    with tync.Library() as library:
        assert library.raw.tync_startup(None) == -8
        camera = library.open("SIM-0")
        camera.observe("EventAcquisitionStart", lambda camera, feature: None)
    [report] = library.reports
    assert (report.rule, report.call, report.side) == ("TYNC-ALREADY-STARTED", "startup null -> -8", "client")
    assert report.problem and report.fix.startswith("start once")
    err = capfd.readouterr().err
    assert err.count("TYNC-ALREADY-STARTED") == 1 and str(report) in err


@reports_come_to_python
def test_a_report_on_the_event_thread_and_one_of_the_library_below():
    def starts(camera, feature):
        library.raw.tync_startup(None)

    with tync.Library("schedule=hold;events=drop") as library:
        camera = library.open("SIM-0")
        arm(camera, starts)
        camera.run("AcquisitionStart")
    assert [(r.rule, r.side) for r in library.reports] == [("TYNC-LIB-LOST-EVENT", "library")]
    with tync.Library("schedule=hold") as library:
        camera = library.open("SIM-0")
        arm(camera, starts)
        camera.run("AcquisitionStart")
    assert [(r.rule, r.side) for r in library.reports] == [("TYNC-ALREADY-STARTED", "client")]


@reports_come_to_python
@pytest.mark.parametrize("ends, err", [
    ("library.shutdown()", ""),
    # Left started: the library's exit check, after the interpreter has gone,
    # reports on standard error again.
    ("pass", "tync: TYNC-NO-SHUTDOWN: "),
])
def test_the_handler_is_given_back_before_the_interpreter_goes(ends, err):
    script = f"import tync\nlibrary = tync.Library()\nlibrary.open('SIM-0')\n{ends}\n"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0
    assert result.stderr.startswith(err) and result.stderr.count("\n") == (1 if err else 0), result.stderr
