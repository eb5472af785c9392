"""The TynC camera library from Python.

A session of the library is a Library: it starts the library (with TYNC_SIM
settings of your own added to the environment's), lists and opens cameras,
and shuts the library down at the end of a with block::

    import tync

    with tync.Library("cameras=2") as library:
        camera = library.open(library.cameras()[0].camera_id)
        camera.set("EventNotification", "On")
        camera.observe("EventAcquisitionStart", lambda camera, feature: print(camera.id, feature))
        camera.run("AcquisitionStart")

Every status other than 0 raises TyncError. Observers run on the library's
own thread; each is kept alive until the shutdown has returned, and an
exception raised in one is kept and raised again, as ObserverError, when the
session ends. The library's reports of misuse come to Python through its
report handler (Library.reports). docs/python.md has the whole story,
pytest plugin (tync.pytest_plugin) included.
"""
from __future__ import annotations

import ctypes
import itertools
import os
import threading
from dataclasses import dataclass
from typing import Callable, Dict, Iterator, List, Mapping, Optional, Tuple, Union

from . import _native
from ._native import STATUS_NAMES, Report, library_path

__all__ = [
    "Camera",
    "CameraInfo",
    "Library",
    "ObserverError",
    "ObserverFailure",
    "Report",
    "STATUS_NAMES",
    "Settings",
    "TyncError",
    "library_path",
    "merge_settings",
    "status_name",
]

Settings = Union[str, Mapping[str, object], None]
"""TYNC_SIM settings: a ``key=value; key=value`` string, or a mapping of keys
to values (written with str())."""


def status_name(status: int) -> Optional[str]:
    """The name tync.h (or tync_sim.h) gives a status, e.g. TYNC_ERR_NOT_FOUND
    for -3; None for a status neither names."""
    return STATUS_NAMES.get(status)


class TyncError(Exception):
    """A call that the library answered with a status other than 0."""

    def __init__(self, status: int, call: str, detail: str = "") -> None:
        self.status: int = status
        """The status the call returned."""
        self.name: Optional[str] = status_name(status)
        """Its name in tync.h, or None for a status it does not name."""
        self.call: str = call
        """The call, e.g. ``tync_open_camera("SIM-9")``."""
        name = self.name or "a status tync.h does not name"
        super().__init__(f"{call} answered {status} ({name}){': ' + detail if detail else ''}")


@dataclass(frozen=True)
class ObserverFailure:
    """An exception raised in an observer, and the call it was raised in."""

    camera_id: str
    feature: str
    exception: BaseException


class ObserverError(Exception):
    """Raised at the end of a session in which observers raised exceptions.

    Its ``__cause__`` is the first of them; ``failures`` holds each."""

    def __init__(self, failures: List[ObserverFailure]) -> None:
        self.failures: List[ObserverFailure] = failures
        first = failures[0]
        more = f" ({len(failures) - 1} more observer calls raised too)" if len(failures) > 1 else ""
        super().__init__(f"an observer of {first.feature} on {first.camera_id} raised "
                         f"{type(first.exception).__name__}: {first.exception}{more}")


def _items(settings: Settings) -> Iterator[Tuple[str, Optional[str]]]:
    if settings is None:
        return
    if isinstance(settings, Mapping):
        for key, value in settings.items():
            yield str(key).strip(), str(value).strip()
        return
    for item in settings.split(";"):
        if item.strip():
            key, equals, value = item.partition("=")
            yield key.strip(), value.strip() if equals else None


def merge_settings(*layers: Settings) -> str:
    """TYNC_SIM settings in layers, as one TYNC_SIM value: a key that a later
    layer gives again takes that layer's value, in its first place. An item
    without ``=`` is kept as it is, for the library to refuse by name."""
    merged: Dict[str, Optional[str]] = {}
    for layer in layers:
        for key, value in _items(layer):
            merged[key] = value
    return ";".join(key if value is None else f"{key}={value}" for key, value in merged.items())


class _Environment:
    """Environment variables set for the length of a with block."""

    def __init__(self, values: Dict[str, Optional[str]]) -> None:
        self.values = {k: v for k, v in values.items() if v is not None}
        self.saved: Dict[str, Optional[str]] = {}

    def __enter__(self) -> None:
        for key, value in self.values.items():
            self.saved[key] = os.environ.get(key)
            os.environ[key] = value

    def __exit__(self, *_: object) -> None:
        for key, value in self.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value


# ---- Observers ------------------------------------------------------------------
# One C function for every observer of the process: the registration's
# context is a number that names the Python function, the camera and the
# session. A registration stays here until its session's shutdown has
# returned, and the C function itself is never collected.

_registrations: Dict[int, Tuple["Library", "Camera", Callable[["Camera", str], object]]] = {}
_numbers = itertools.count(1)
_in_observer = threading.local()


def _call_observer(_handle: Optional[int], feature: Optional[bytes], context: Optional[int]) -> None:
    entry = _registrations.get(context or 0)
    if entry is None:
        return
    library, camera, observer = entry
    name = _native.text(feature)
    _in_observer.active = True
    try:
        observer(camera, name)
    except BaseException as exception:  # kept, and raised again when the session ends
        library._observer_failures.append(ObserverFailure(camera.id, name, exception))
    finally:
        _in_observer.active = False


_OBSERVER = _native.OBSERVER(_call_observer)


# ---- Cameras and the session ----------------------------------------------------


@dataclass(frozen=True)
class CameraInfo:
    """One camera of a listing (tync_camera_info)."""

    camera_id: str
    camera_name: str
    model_name: str
    serial_number: str
    interface_id: str
    permitted_access: int


class Camera:
    """An open camera of a session: valid until the session's shutdown."""

    def __init__(self, library: "Library", camera_id: str, handle: int) -> None:
        self.library: Library = library
        self.id: str = camera_id
        """The ID the camera was opened by."""
        self.handle: int = handle
        """The handle tync_open_camera stored, as a number."""

    def __repr__(self) -> str:
        return f"<tync.Camera {self.id!r}>"

    def set(self, feature: str, entry: str) -> None:
        """Selects an entry of an enumeration feature (tync_set_enum_feature)."""
        status = self.library.raw.tync_set_enum_feature(self.handle, _native.encoded(feature), _native.encoded(entry))
        _check(status, f"tync_set_enum_feature({self.id!r}, {feature!r}, {entry!r})")

    def observe(self, feature: str, observer: Callable[["Camera", str], object]) -> None:
        """Calls observer(camera, feature) on the library's event thread each
        time the event feature signals, until the shutdown
        (tync_register_feature_observer). The observer is kept alive until
        the shutdown has returned; an exception it raises is kept, and raised
        again as ObserverError when the session ends."""
        number = next(_numbers)
        _registrations[number] = (self.library, self, observer)
        self.library._numbers.append(number)
        status = self.library.raw.tync_register_feature_observer(self.handle, _native.encoded(feature), _OBSERVER,
                                                                 number)
        _check(status, f"tync_register_feature_observer({self.id!r}, {feature!r})")

    def run(self, command: str) -> None:
        """Runs a command feature (tync_run_command). Observers of the event it
        raises are called later, on the event thread."""
        status = self.library.raw.tync_run_command(self.handle, _native.encoded(command))
        _check(status, f"tync_run_command({self.id!r}, {command!r})")


def _check(status: int, call: str) -> None:
    if status != 0:
        raise TyncError(status, call)


class Library:
    """A session of the library: started when made, shut down by shutdown()
    or at the end of a with block.

    settings are TYNC_SIM settings added to the environment's (or, with
    environment=False, used alone); record and trace name files for
    TYNC_RECORD and TYNC_SIM_TRACE. These are set in the environment for the
    startup only, which is when the library reads them. One session runs at a
    time in a process: a second startup answers -8
    (TYNC_ERR_ALREADY_STARTED)."""

    def __init__(self, settings: Settings = None, *, environment: bool = True,
                 record: Optional[Union[str, os.PathLike]] = None,
                 trace: Optional[Union[str, os.PathLike]] = None) -> None:
        self.raw: ctypes.CDLL = _native.load()
        """The library itself, through ctypes, its functions declared."""
        self.settings: str = merge_settings(os.environ.get("TYNC_SIM") if environment else None, settings)
        """The TYNC_SIM value the session started with."""
        self.reports: List[Report] = []
        """The library's reports during the session, as they came."""
        self._observer_failures: List[ObserverFailure] = []
        self._numbers: List[int] = []
        self._running = False
        self._listener: Callable[[Report], None] = self.reports.append
        _native.add_listener(self._listener)
        try:
            with _Environment({"TYNC_SIM": self.settings, "TYNC_RECORD": _path(record),
                               "TYNC_SIM_TRACE": _path(trace)}):
                status = self.raw.tync_startup(None)
        except BaseException:
            _native.remove_listener(self._listener)
            raise
        if status != 0:
            _native.remove_listener(self._listener)
            raise TyncError(status, "tync_startup(NULL)", f"TYNC_SIM={self.settings!r}" if status == -90 else "")
        self._running = True

    @property
    def running(self) -> bool:
        """Whether the session runs: started, and shutdown() not called yet."""
        return self._running

    def __enter__(self) -> "Library":
        return self

    def __exit__(self, exc_type: object, exc: Optional[BaseException], _tb: object) -> None:
        __tracebackhide__ = True  # pytest shows a failing test's traceback without this frame
        if exc is None:
            self.shutdown()
            return
        try:
            self.shutdown()
        except ObserverError as error:  # the block's own exception goes on, with a note
            if hasattr(exc, "add_note"):
                exc.add_note(f"and, at the shutdown: {error}")

    def cameras(self) -> List[CameraInfo]:
        """Every camera the library lists (tync_list_cameras, counting first,
        and again with a larger array while cameras are plugged in)."""
        found = ctypes.c_uint32(0)
        size = ctypes.sizeof(_native.CameraRecord)
        _check(self.raw.tync_list_cameras(None, 0, ctypes.byref(found), size), "tync_list_cameras(NULL, 0)")
        while found.value > 0:
            capacity = found.value
            array = (_native.CameraRecord * capacity)()
            status = self.raw.tync_list_cameras(array, capacity, ctypes.byref(found), size)
            if status == -9 and found.value > capacity:
                continue  # more cameras came: list again into a larger array
            _check(status, f"tync_list_cameras(array, {capacity})")
            return [CameraInfo(_native.text(r.camera_id), _native.text(r.camera_name), _native.text(r.model_name),
                               _native.text(r.serial_number), _native.text(r.interface_id), r.permitted_access)
                    for r in array[:min(found.value, capacity)]]
        return []

    def open(self, camera_id: str) -> Camera:
        """Opens the camera with this ID (tync_open_camera)."""
        handle = ctypes.c_void_p(None)
        call = f"tync_open_camera({camera_id!r})"
        _check(self.raw.tync_open_camera(_native.encoded(camera_id), _native.TYNC_ACCESS_FULL, ctypes.byref(handle)),
               call)
        if not handle.value:
            raise TyncError(0, call, "no handle was stored")
        return Camera(self, camera_id, handle.value)

    def shutdown(self) -> None:
        """Ends the session (tync_shutdown): delivers every event already
        raised, then lets the observers go. Raises ObserverError when an
        observer raised during the session. Does nothing once called (and,
        from inside an observer, passes the call on for the library to
        ignore)."""
        __tracebackhide__ = True  # pytest shows a failing test's traceback without this frame
        if getattr(_in_observer, "active", False):
            self.raw.tync_shutdown()
            return
        if not self._running:
            return
        self._running = False
        self.raw.tync_shutdown()
        _native.remove_listener(self._listener)
        for number in self._numbers:
            _registrations.pop(number, None)
        self._numbers.clear()
        if self._observer_failures:
            failures = list(self._observer_failures)
            raise ObserverError(failures) from failures[0].exception


def _path(value: Optional[Union[str, os.PathLike]]) -> Optional[str]:
    return None if value is None else os.fspath(value)
