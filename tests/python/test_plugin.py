"""The pytest plugin, run by pytest in processes of their own over test files
written here: schedules as items, the settings it merges, what fails a test,
recordings kept and replayed, and the replay fixture. (check_example.py runs
a whole user's file.)"""
import os
import re

import pytest

import tync
from tync import _native

PLUGIN = ("-p", "tync.pytest_plugin", "-p", "no:cacheprovider")


@pytest.fixture(autouse=True)
def no_settings_of_the_environment(monkeypatch):
    for name in ("TYNC_SIM", "TYNC_SIM_TRACE", "TYNC_RECORD", "TYNC_NEXT"):
        monkeypatch.delenv(name, raising=False)


def run(pytester, *arguments):
    return pytester.runpytest_subprocess(*PLUGIN, "-rA", *arguments)


def items(result):
    """Each item's outcome as the -rA summary says it."""
    return dict((name, outcome) for outcome, name in
                re.findall(r"^(PASSED|FAILED|ERROR) \S+::(\S+)", result.stdout.str(), re.M))


def test_the_option_sweeps_every_test_using_the_library_with_the_users_settings(pytester, monkeypatch):
    monkeypatch.setenv("TYNC_SIM", "cameras=2;schedule=eager")
    pytester.makepyfile("""
        def test_uses(tync_library, tync_schedule):
            assert tync_library.settings == "cameras=2;schedule=" + tync_schedule
            assert len(tync_library.cameras()) == 2
        def test_plain():
            pass
    """)
    result = run(pytester, "--tync-schedules=3")
    assert items(result) == {"test_plain": "PASSED", **{f"test_uses[{s}]": "PASSED" for s in
                                                          ("hold", "eager", "seed:1", "seed:2", "seed:3")}}


def test_the_marker_names_its_seeds_and_each_item_runs_alone(pytester):
    pytester.makepyfile("""
        import pytest
        @pytest.mark.tync_schedules(seeds=2)
        def test_marked(tync_library):
            assert tync_library.running
        @pytest.mark.tync_schedules
        def test_default(tync_library):
            pass
        @pytest.mark.tync_schedules(1)
        def test_positional(tync_library):
            pass
        def test_unmarked(tync_library):
            assert tync_library.settings == ""
    """)
    result = run(pytester, "-k", "marked or unmarked")
    assert items(result) == {"test_marked[hold]": "PASSED", "test_marked[eager]": "PASSED",
                             "test_marked[seed:1]": "PASSED", "test_marked[seed:2]": "PASSED",
                             "test_unmarked": "PASSED"}
    # One item alone, by its ID.
    result = run(pytester, "test_the_marker_names_its_seeds_and_each_item_runs_alone.py::test_marked[seed:2]")
    assert items(result) == {"test_marked[seed:2]": "PASSED"}
    result = run(pytester, "--collect-only", "-q", "-k", "default or positional")
    assert result.stdout.str().count("test_default[") == 22
    assert result.stdout.str().count("test_positional[") == 3


@pytest.mark.parametrize("test, says", [
    ("@pytest.mark.tync_schedules(seeds=2)\ndef test_no_library():\n    pass",
     "marked tync_schedules, but uses no tync_library"),
    ("@pytest.mark.tync_schedules(seeds='many')\ndef test_bad_seeds(tync_library):\n    pass",
     "tync_schedules takes a number of seeds, not 'many'"),
])
def test_a_marker_that_cannot_be_run_is_refused(pytester, test, says):
    pytester.makepyfile("import pytest\n" + test)
    result = run(pytester)
    assert result.ret != 0
    assert says in result.stderr.str() + result.stdout.str()


def test_the_settings_marker_adds_to_the_environments(pytester, monkeypatch):
    monkeypatch.setenv("TYNC_SIM", "cameras=1;checks=abort")
    pytester.makepyfile("""
        import pytest
        pytestmark = pytest.mark.tync_settings("cameras=4")
        @pytest.mark.tync_settings({"hotplug": "+1"})
        def test_five(tync_library):
            assert len(tync_library.cameras()) == 5
            assert tync_library.settings == "cameras=4;checks=abort;hotplug=+1"
    """)
    assert items(run(pytester)) == {"test_five": "PASSED"}


@pytest.mark.parametrize("schedule", ["hold", "eager"])
def test_an_observers_exception_fails_the_test_not_its_teardown(pytester, schedule):
    # Under hold the observer runs in the shutdown, after the test's body.
    pytester.makepyfile(f"""
        import pytest
        @pytest.mark.tync_settings("schedule={schedule}")
        def test_raises(tync_library):
            camera = tync_library.open("SIM-0")
            camera.set("EventNotification", "On")
            camera.observe("EventAcquisitionStart", lambda camera, feature: camera.no_such_attribute)
            camera.run("AcquisitionStart")
    """)
    result = run(pytester)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["tync.ObserverError: an observer of EventAcquisitionStart on SIM-0 raised "
                                 "AttributeError*", "Traceback (most recent call last):",
                                 "*camera.no_such_attribute*", "AttributeError*no_such_attribute*",
                                 "FAILED *::test_raises*"])


def test_a_failing_tests_recording_is_kept_and_replays_to_the_same_failure(pytester, tmp_path, monkeypatch):
    pytester.makepyfile("""
        import threading, pytest
        @pytest.mark.tync_schedules(seeds=1)
        def test_race(tync_library):
            seen = threading.Event()
            camera = tync_library.open("SIM-0")
            camera.set("EventNotification", "On")
            camera.observe("EventAcquisitionStart", lambda camera, feature: seen.set())
            camera.run("AcquisitionStart")
            camera.run("AcquisitionStop")
            assert seen.is_set()
    """)
    kept = tmp_path / "kept"
    result = run(pytester, f"--tync-recordings={kept}")
    outcome = items(result)
    assert outcome["test_race[hold]"] == "FAILED" and outcome["test_race[eager]"] == "PASSED"
    failed = sorted(name for name, said in outcome.items() if said == "FAILED")
    recordings = sorted(path.name for path in kept.iterdir())
    assert len(recordings) == len(failed)  # the passing items' are gone
    command = re.search(r"^Replay it: (.*)$", result.stdout.str(), re.M).group(1)
    recording = re.search(r"--tync-replay=(\S+)", command).group(1)
    assert "test_race[hold]" in command and " -p tync.pytest_plugin " in command
    # The replay leaves out the settings it would be refused with.
    monkeypatch.setenv("TYNC_SIM", "cameras=2;schedule=eager")
    for _ in range(2):  # a copy each time: the same failure again
        again = pytester.runpytest_subprocess(*PLUGIN, "test_a_failing_tests_recording_is_kept_and_replays_to_the_"
                                              "same_failure.py::test_race[hold]", f"--tync-replay={recording}")
        again.assert_outcomes(failed=1)
        again.stdout.fnmatch_lines(["*assert False*"])


def test_a_failing_tests_recording_is_kept_in_the_cache_folder_by_default(pytester):
    # pytest keeps only its three latest temporary folders, and a replay is a
    # run too: a recording kept there would soon be gone.
    pytester.makepyfile("""
        def test_fails(tync_library):
            assert False
    """)
    result = pytester.runpytest_subprocess("-p", "tync.pytest_plugin", "-rA")
    result.assert_outcomes(failed=1)
    recording = re.search(r"--tync-replay=(\S+)", result.stdout.str()).group(1)
    kept = pytester.path / ".pytest_cache" / "d" / "tync-recordings"
    assert os.path.isabs(recording) and os.path.dirname(recording) == str(kept.resolve())
    assert os.path.isfile(recording)


def test_a_recording_to_replay_that_is_not_there_is_refused_with_a_line(pytester):
    pytester.makepyfile("def test_uses(tync_library):\n    pass\n")
    result = run(pytester, "--tync-replay=gone.tyncrec")
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    result.stderr.fnmatch_lines(["*--tync-replay: there is no recording at gone.tyncrec*"])


reports_come_to_python = pytest.mark.skipif(
    not _native.has_report_handler(_native.load()), reason="this library has no report handler")


@reports_come_to_python
def test_the_replay_fixture_plays_a_copy_for_each_replay(pytester, tmp_path):
    recording = tmp_path / "three events.tyncrec"
    with tync.Library("schedule=hold", environment=False, record=recording) as library:
        camera = library.open("SIM-0")
        camera.set("EventNotification", "On")
        camera.observe("EventAcquisitionStart", lambda camera, feature: None)
        for _ in range(3):
            camera.run("AcquisitionStart")
            camera.run("AcquisitionStop")
    pytester.makepyfile(f"""
        import pytest, tync
        RECORDING = {str(recording)!r}
        def client(library):
            events = []
            camera = library.open("SIM-0")
            camera.set("EventNotification", "On")
            camera.observe("EventAcquisitionStart", lambda camera, feature: events.append(feature))
            for _ in range(3):
                camera.run("AcquisitionStart")
                camera.run("AcquisitionStop")
            library.shutdown()
            return len(events)
        def test_twice_in_one_test(tync_replay):
            assert client(tync_replay(RECORDING)) == 3
            assert client(tync_replay(RECORDING)) == 3
        def test_once_more(tync_replay):
            assert client(tync_replay(RECORDING, "checks=abort")) == 3
        def test_a_client_that_goes_another_way(tync_replay):
            library = tync_replay(RECORDING)
            library.open("SIM-0")
            with pytest.raises(tync.TyncError) as raised:
                library.open("SIM-1")
            assert raised.value.status == -1
    """)
    result = run(pytester)
    assert items(result) == {"test_twice_in_one_test": "PASSED", "test_once_more": "PASSED",
                             "test_a_client_that_goes_another_way": "FAILED"}
    result.stdout.fnmatch_lines(["*TYNC-REPLAY-DIVERGED (replay): open_camera \"SIM-1\"*"])


@reports_come_to_python
def test_a_report_fails_its_test_and_no_other(pytester):
    pytester.makepyfile("""
        import tync
        def test_misuse(tync_library):
            assert tync_library.raw.tync_startup(None) == -8
        def test_without_the_fixture():
            with tync.Library() as library:
                camera = library.open("SIM-0")
                library.raw.tync_run_command(None, b"AcquisitionStart")  # a null handle is answered, not misuse
                library.raw.tync_set_enum_feature(camera.handle, None, b"On")
        def test_already_failing(tync_library):
            tync_library.raw.tync_startup(None)
            assert False, "its own failure"
        def test_clean(tync_library):
            tync_library.open("SIM-0").run("AcquisitionStart")
    """)
    result = run(pytester)
    assert items(result) == {"test_misuse": "FAILED", "test_without_the_fixture": "FAILED",
                             "test_already_failing": "FAILED", "test_clean": "PASSED"}
    out = result.stdout.str()
    result.stdout.fnmatch_lines(["the library reported:",
                                 "*TYNC-ALREADY-STARTED (client): startup null -> -8*",
                                 "*  problem: *", "*  fix: start once*"])
    assert "TYNC-BAD-ARGUMENT (client): set_enum_feature" in out
    assert "its own failure" in out and out.count("TYNC-ALREADY-STARTED (client)") == 2
