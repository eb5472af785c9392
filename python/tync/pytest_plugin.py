"""The pytest plugin of the tync package.

Loaded by its pytest11 entry point when the package is pip-installed, and
with ``-p tync.pytest_plugin`` otherwise. It gives:

- the fixture ``tync_library``: a started tync.Library for the test (with the
  settings of a ``tync_settings`` marker added to the environment's
  TYNC_SIM), shut down as the test function returns, so that what the
  shutdown delivers belongs to the test;
- the marker ``tync_schedules(seeds=20)``, and the option
  ``--tync-schedules=SEEDS`` that applies it to every test using the fixture:
  the test runs once under each of schedule=hold, eager and seed:1 to
  seed:SEEDS, in this process, each as an item of its own named by its
  schedule (``test_x[hold]``);
- a report of the library during a test fails the test with the rule, the
  call, the problem and the fix; so does an exception raised in an observer;
- the recording of each test's session (TYNC_RECORD), kept when the test
  fails, with the command that replays it (``--tync-replay=RECORDING``);
- the fixture ``tync_replay``: replay(recording) starts a Library that plays
  a copy of that recording, made for the test.
"""
from __future__ import annotations

import os
import re
import shlex
import shutil
import sys
import traceback
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Iterator, List, Optional

import pytest

import tync
from tync import _native

DEFAULT_SEEDS = 20

# The TYNC_SIM keys the library refuses together with replay=: they
# describe the simulated cameras, which the recording stands in for. A
# replay leaves them out of the settings it is given.
CAMERA_KEYS = ("cameras", "open.no_handle", "hotplug", "events", "schedule")


def schedules(seeds: int) -> List[str]:
    """The schedules a sweep runs, in order: hold, eager, seed:1 .. seed:seeds."""
    return ["hold", "eager"] + [f"seed:{n}" for n in range(1, seeds + 1)]


def replay_settings(recording: str, *layers: tync.Settings) -> str:
    """layers merged, without the keys refused beside a replay, and replay=recording."""
    merged = tync.merge_settings(*layers)
    kept = [item for item in merged.split(";") if item and not _is_camera_key(item.partition("=")[0])]
    return tync.merge_settings(";".join(kept), {"replay": recording})


def _is_camera_key(key: str) -> bool:
    return key in CAMERA_KEYS or key.startswith("fail.")


# ---- What a test did --------------------------------------------------------------


@dataclass
class _TestState:
    """The sessions a test started through the fixtures, and what the
    library reported while the test ran."""

    libraries: List[tync.Library] = field(default_factory=list)
    reports: List[tync.Report] = field(default_factory=list)
    reported: int = 0  # reports already put in a phase's result
    observer_errors: List[tync.ObserverError] = field(default_factory=list)
    recording: Optional[Path] = None

    def shut_down(self) -> None:
        for library in self.libraries:
            try:
                library.shutdown()
            except tync.ObserverError as error:
                self.observer_errors.append(error)

    def new_reports(self) -> List[tync.Report]:
        new = self.reports[self.reported:]
        self.reported = len(self.reports)
        return new


_STATE = pytest.StashKey[_TestState]()
_current: Optional[_TestState] = None


def _on_report(report: tync.Report) -> None:
    state = _current
    if state is not None:
        state.reports.append(report)


def describe(reports: List[tync.Report]) -> str:
    """The reports as a test's failure says them: rule and call, problem, fix."""
    lines = []
    for report in reports:
        lines += [f"{report.rule} ({report.side}): {report.call}", f"  problem: {report.problem}",
                  f"  fix: {report.fix}"]
    return "\n".join(lines)


# ---- Hooks ------------------------------------------------------------------------


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("tync", "the TynC camera library")
    group.addoption("--tync-schedules", type=int, metavar="SEEDS", default=None,
                    help="run every test that uses tync_library under schedule=hold, eager and seed:1..SEEDS, "
                    "as a tync_schedules marker would")
    group.addoption("--tync-replay", metavar="RECORDING", default=None,
                    help="tync_library replays (a copy of) this recording instead of a schedule: what a failing "
                    "test prints")
    group.addoption("--tync-recordings", metavar="DIR", default=None,
                    help="where failing tests' recordings are kept (default: tync-recordings in pytest's cache "
                    "folder, .pytest_cache/d/, which outlives the temporary folders)")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "tync_schedules(seeds=20): run the test under schedule=hold, eager and "
                            "seed:1..seeds, one item each (the test must use tync_library)")
    config.addinivalue_line("markers", "tync_settings(settings): TYNC_SIM settings (a string or a dict) added to "
                            "the environment's for this test's tync_library")
    replay = config.getoption("tync_replay", None)
    if replay and not Path(replay).is_file():
        raise pytest.UsageError(f"--tync-replay: there is no recording at {replay}; a failing test prints the path "
                                "of its recording, kept in --tync-recordings (or pytest's cache folder)")
    _native.add_listener(_on_report)


def pytest_unconfigure(config: pytest.Config) -> None:
    _native.remove_listener(_on_report)


def pytest_generate_tests(metafunc: pytest.Metafunc) -> None:
    marker = metafunc.definition.get_closest_marker("tync_schedules")
    option = metafunc.config.getoption("tync_schedules")
    uses_library = "tync_library" in metafunc.fixturenames
    if marker is not None and not uses_library:
        raise pytest.UsageError(f"{metafunc.definition.nodeid}: marked tync_schedules, but uses no tync_library")
    if not uses_library or (marker is None and option is None):
        return
    if marker is not None:
        seeds = marker.args[0] if marker.args else marker.kwargs.get("seeds", DEFAULT_SEEDS)
    else:
        seeds = option
    if not isinstance(seeds, int) or seeds < 0:
        raise pytest.UsageError(f"{metafunc.definition.nodeid}: tync_schedules takes a number of seeds, not {seeds!r}")
    names = schedules(seeds)
    metafunc.parametrize("tync_schedule", names, ids=names)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item: pytest.Item, nextitem: Optional[pytest.Item]) -> Iterator[None]:
    global _current
    state = item.stash.setdefault(_STATE, _TestState())
    _current = state
    try:
        yield
    finally:
        _current = None


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Iterator[None]:
    """Shuts the test's sessions down as its function has returned, and fails
    the test (or adds to its failure) on a report or an observer's exception."""
    state = item.stash.get(_STATE, None)
    if state is not None and call.when == "call":
        state.shut_down()
    outcome = yield
    if state is None:
        return
    report: pytest.TestReport = outcome.get_result()
    failure = _failure(state.new_reports(), state.observer_errors)
    state.observer_errors = []
    if failure is not None:
        if report.passed:
            report.outcome = "failed"
            report.longrepr = failure
        else:
            report.sections.append(("tync", str(failure)))
    if call.when == "call" and state.recording is not None:
        _keep_or_drop(item, report, state.recording)


class Failure:
    """What fails a test that passed but for the library's reports or its
    observers' exceptions: a text, and its first line for pytest's summary."""

    def __init__(self, headline: str, text: str) -> None:
        self.reprcrash = _Headline(headline)
        self.text = text

    def toterminal(self, out: Any) -> None:
        for line in self.text.splitlines():
            out.line(line, red=line.startswith(("TYNC-", "tync.")))

    def __str__(self) -> str:
        return self.text


@dataclass
class _Headline:
    message: str


def _failure(reports: List[tync.Report], errors: List[tync.ObserverError]) -> Optional[Failure]:
    parts = []
    if reports:
        parts.append("the library reported:\n" + describe(reports))
    for error in errors:
        parts.append(f"tync.ObserverError: {error}\n" + _observer_traceback(error.failures[0].exception))
    if not parts:
        return None
    headline = (f"{reports[0].rule}: {reports[0].problem}" if reports
                else f"tync.ObserverError: {errors[0]}")
    return Failure(headline, "\n".join(parts))


def _observer_traceback(exception: BaseException) -> str:
    """The exception's traceback from the observer's own frame on."""
    tb = exception.__traceback__
    if tb is not None and tb.tb_frame.f_code.co_filename == tync.__file__:
        tb = tb.tb_next  # the package's frame that called the observer
    return "".join(traceback.format_exception(type(exception), exception, tb))


def _keep_or_drop(item: pytest.Item, report: pytest.TestReport, recording: Path) -> None:
    if not recording.exists():
        return
    if report.passed:
        recording.unlink()
        return
    config = item.config
    # Kept where pytest's own rotation of its temporary folders cannot take
    # it: the folder the user chose, else pytest's cache folder.
    kept = _kept_recordings(config)
    if kept is not None and kept != recording.parent:
        moved = kept / recording.name
        shutil.move(str(recording), str(moved))
        recording = moved
    recording = recording.resolve()
    command = [sys.executable, "-m", "pytest", item.nodeid, f"--tync-replay={recording}"]
    if not _loaded_by_entry_point(config):
        command[3:3] = ["-p", "tync.pytest_plugin"]
    line = shlex.join(command)
    if Path.cwd() != config.rootpath:
        line = f"cd {shlex.quote(str(config.rootpath))} && {line}"
    report.sections.append(("tync recording", f"Its recording: {recording}\nReplay it: {line}"))


def _loaded_by_entry_point(config: pytest.Config) -> bool:
    return any(getattr(plugin, "__name__", None) == __name__
               for plugin, _ in config.pluginmanager.list_plugin_distinfo())


# ---- Fixtures ---------------------------------------------------------------------


def _recordings(config: pytest.Config, factory: pytest.TempPathFactory) -> Path:
    """Where a test records: the kept folder the user chose, else the run's
    temporary folder, from which a failing test's recording is moved."""
    chosen = config.getoption("tync_recordings")
    folder = Path(chosen) if chosen else factory.getbasetemp() / "tync-recordings"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def _kept_recordings(config: pytest.Config) -> Optional[Path]:
    """Where failing tests' recordings are kept: --tync-recordings, else
    tync-recordings in pytest's cache folder; None without either (the cache
    plugin turned off), when they stay in the temporary folder."""
    chosen = config.getoption("tync_recordings")
    if chosen:
        return Path(chosen)
    cache = getattr(config, "cache", None)
    return cache.mkdir("tync-recordings") if cache is not None else None


def _marker_settings(request: pytest.FixtureRequest) -> List[tync.Settings]:
    return [marker.args[0] for marker in reversed(list(request.node.iter_markers("tync_settings"))) if marker.args]


@pytest.fixture
def tync_schedule(request: pytest.FixtureRequest) -> Optional[str]:
    """The schedule the test runs under (a tync_schedules item), or None."""
    return getattr(request, "param", None)


@pytest.fixture
def tync_library(request: pytest.FixtureRequest, tync_schedule: Optional[str],
                 tmp_path: Path, tmp_path_factory: pytest.TempPathFactory) -> Iterator[tync.Library]:
    """A started tync.Library for the test, shut down as the test returns."""
    state = request.node.stash.setdefault(_STATE, _TestState())
    layers: List[tync.Settings] = [os.environ.get("TYNC_SIM"), *_marker_settings(request)]
    replay = request.config.getoption("tync_replay")
    record = None
    if replay:
        copy = tmp_path / ("replayed-" + Path(replay).name)
        shutil.copyfile(replay, copy)
        settings = replay_settings(str(copy), *layers)
    else:
        settings = tync.merge_settings(*layers, {"schedule": tync_schedule} if tync_schedule else None)
        if "TYNC_RECORD" not in os.environ:  # a recording of the user's own (tync-explore's) stays theirs
            name = re.sub(r"[^\w.-]+", "-", request.node.name).strip("-")
            record = _recordings(request.config, tmp_path_factory) / f"{name}-{os.getpid()}-{id(state):x}.tyncrec"
    library = tync.Library(settings, environment=False, record=record)
    state.libraries.append(library)
    state.recording = record
    yield library
    state.shut_down()


@pytest.fixture
def tync_replay(request: pytest.FixtureRequest, tmp_path: Path) -> Callable[..., tync.Library]:
    """replay(recording, settings=None): a started tync.Library that plays a
    copy of the recording made for this test (a recording replayed twice in
    one process goes on where it stopped: a copy starts afresh)."""
    state = request.node.stash.setdefault(_STATE, _TestState())
    copies = iter(range(1, sys.maxsize))

    def replay(recording: "os.PathLike[str] | str", settings: tync.Settings = None) -> tync.Library:
        if not Path(recording).is_file():
            pytest.fail(f"tync_replay: there is no recording at {recording}", pytrace=False)
        copy = tmp_path / f"replayed-{next(copies)}-{Path(recording).name}"
        shutil.copyfile(recording, copy)
        library = tync.Library(replay_settings(str(copy), os.environ.get("TYNC_SIM"), settings), environment=False)
        state.libraries.append(library)
        return library

    return replay
