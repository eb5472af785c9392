"""The library's C interface as ctypes declares it, where the library is
found, and the report handler that hands its reports to Python.

Nothing here starts the library: loading it only declares its functions
and, where the library has one, installs the report handler.
"""
from __future__ import annotations

import atexit
import ctypes
import os
import sys
import threading
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional

# The statuses of tync.h and tync_sim.h, by value. The tests compare this
# table with the headers' #defines.
STATUS_NAMES: Dict[int, str] = {
    0: "TYNC_OK",
    -1: "TYNC_ERR_INTERNAL",
    -2: "TYNC_ERR_NOT_STARTED",
    -3: "TYNC_ERR_NOT_FOUND",
    -4: "TYNC_ERR_BAD_HANDLE",
    -5: "TYNC_ERR_BAD_PARAMETER",
    -6: "TYNC_ERR_WRONG_TYPE",
    -7: "TYNC_ERR_INVALID_VALUE",
    -8: "TYNC_ERR_ALREADY_STARTED",
    -9: "TYNC_ERR_MORE_DATA",
    -14: "TYNC_ERR_OUT_OF_MEMORY",
    -90: "TYNC_ERR_BAD_SCENARIO",
    -91: "TYNC_ERR_BAD_NEXT",
}

TYNC_ACCESS_FULL = 1

# tync_observer: void (*)(tync_handle camera, const char *feature, void *context)
OBSERVER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)


class CameraRecord(ctypes.Structure):
    """tync_camera_info: one listed camera, 80 bytes."""

    _fields_ = [
        ("camera_id", ctypes.c_char_p),
        ("camera_name", ctypes.c_char_p),
        ("model_name", ctypes.c_char_p),
        ("serial_number", ctypes.c_char_p),
        ("interface_id", ctypes.c_char_p),
        ("permitted_access", ctypes.c_uint32),
        ("reserved_flags", ctypes.c_uint32),
        ("reserved", ctypes.c_uint64 * 4),
    ]


class ReportRecord(ctypes.Structure):
    """tync_sim_report: what the report handler is given."""

    _fields_ = [
        ("rule", ctypes.c_char_p),
        ("call", ctypes.c_char_p),
        ("problem", ctypes.c_char_p),
        ("fix", ctypes.c_char_p),
        ("side", ctypes.c_int),
    ]


REPORT_HANDLER = ctypes.CFUNCTYPE(None, ctypes.POINTER(ReportRecord), ctypes.c_void_p)

# TYNC_SIM_SIDE_CLIENT, _LIBRARY and _REPLAY, by value.
SIDES = ("client", "library", "replay")


def text(value: Optional[bytes]) -> str:
    """A string the library handed out, as Python text (bytes that are not
    UTF-8 kept as surrogates, so that they go back unchanged)."""
    return "" if value is None else value.decode("utf-8", "surrogateescape")


def encoded(value: str) -> bytes:
    """A string for the library: the inverse of text()."""
    return value.encode("utf-8", "surrogateescape")


@dataclass(frozen=True)
class Report:
    """One report of the library: a rule the client (or the library below,
    or a replay) broke, the call, what was wrong, and how to fix it."""

    rule: str
    """The rule's ID, e.g. ``TYNC-ALREADY-STARTED``."""
    call: str
    """The call as the trace writes it, e.g. ``startup null -> -8``."""
    problem: str
    """What the call in hand did wrong."""
    fix: str
    """How to fix it: the rule's fix."""
    side: str
    """Who broke the contract: ``client``, ``library`` or ``replay``."""

    def __str__(self) -> str:
        # The line the library writes on standard error without a handler.
        fix = self.fix[:1].upper() + self.fix[1:]
        if self.side == "library":
            fix = "A fault of the library: report it to its maker. " + fix
        return f"tync: {self.rule}: {self.call}: {self.problem}. {fix}."


# ---- Finding and loading the library ------------------------------------------

DEFAULT_NAME = "TynC.dll" if os.name == "nt" else "libTynC.so.1"


def library_path() -> str:
    """The library the package uses: the one TYNC_LIBRARY names, else the one
    it was installed with, else the loader's own search for libTynC.so.1."""
    named = os.environ.get("TYNC_LIBRARY")
    if named:
        return named
    try:
        from . import _installed  # written by cmake --install: the library's place beside the package
    except ImportError:
        return DEFAULT_NAME
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _installed.LIBRARY))


_loaded: Dict[str, ctypes.CDLL] = {}
_load_lock = threading.Lock()


def declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    """Gives each function of tync.h its argument and result types."""
    lib.tync_startup.argtypes = [ctypes.c_void_p]
    lib.tync_startup.restype = ctypes.c_int32
    lib.tync_shutdown.argtypes = []
    lib.tync_shutdown.restype = None
    lib.tync_list_cameras.argtypes = [ctypes.POINTER(CameraRecord), ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32),
                                      ctypes.c_uint32]
    lib.tync_list_cameras.restype = ctypes.c_int32
    lib.tync_open_camera.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p)]
    lib.tync_open_camera.restype = ctypes.c_int32
    lib.tync_set_enum_feature.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.tync_set_enum_feature.restype = ctypes.c_int32
    lib.tync_register_feature_observer.argtypes = [ctypes.c_void_p, ctypes.c_char_p, OBSERVER, ctypes.c_void_p]
    lib.tync_register_feature_observer.restype = ctypes.c_int32
    lib.tync_run_command.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.tync_run_command.restype = ctypes.c_int32
    return lib


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """The library at path (library_path() when None), loaded once per
    process, its functions declared and its reports handed to Python."""
    path = path or library_path()
    with _load_lock:
        lib = _loaded.get(path)
        if lib is None:
            try:
                loaded = ctypes.CDLL(path)
            except OSError as error:
                raise OSError(f"{error}: set TYNC_LIBRARY to the TynC library's path (e.g. "
                              f"<prefix>/lib/{DEFAULT_NAME}), or use the package that cmake --install put beside "
                              "the library, which finds it by itself") from error
            lib = declare(loaded)
            _install_report_handler(lib)
            _loaded[path] = lib
        return lib


# ---- Reports --------------------------------------------------------------------
# The library calls the handler on any thread, the event thread included,
# and the handler must not call the library: it makes a Report, writes it
# to Python's standard error (where pytest captures it) and gives it to
# each listener. A library without the handler keeps writing its reports to
# descriptor 2 itself.

_listeners: List[Callable[[Report], None]] = []
_listeners_lock = threading.Lock()


def add_listener(listener: Callable[[Report], None]) -> None:
    """Calls listener(report) for every later report of the process, on the
    thread that made it; the listener must not call the library."""
    with _listeners_lock:
        _listeners.append(listener)


def remove_listener(listener: Callable[[Report], None]) -> None:
    """Undoes add_listener; a listener not added is ignored."""
    with _listeners_lock:
        if listener in _listeners:
            _listeners.remove(listener)


def _on_report(record, _context) -> None:  # type: ignore[no-untyped-def]
    try:
        r = record.contents
        side = SIDES[r.side] if 0 <= r.side < len(SIDES) else str(r.side)
        report = Report(text(r.rule), text(r.call), text(r.problem), text(r.fix), side)
        if sys.stderr is not None:
            print(report, file=sys.stderr, flush=True)
        with _listeners_lock:
            listeners = list(_listeners)
        for listener in listeners:
            listener(report)
    except BaseException:  # nothing may go back into the library's thread
        pass


# Never collected: the library may call it until the process ends.
_HANDLER = REPORT_HANDLER(_on_report)


def has_report_handler(lib: ctypes.CDLL) -> bool:
    """Whether the library hands its reports to a handler (the simulated one
    does); without one they reach descriptor 2 only."""
    return hasattr(lib, "tync_sim_set_report_handler")


def _install_report_handler(lib: ctypes.CDLL) -> None:
    if not has_report_handler(lib):
        return
    lib.tync_sim_set_report_handler.argtypes = [REPORT_HANDLER, ctypes.c_void_p]
    lib.tync_sim_set_report_handler.restype = ctypes.c_int32
    lib.tync_sim_set_report_handler(_HANDLER, None)
    # Back to standard error before the interpreter goes: the library's
    # exit check (a session never shut down) runs after it, and must not
    # call into a finalised interpreter.
    atexit.register(lib.tync_sim_set_report_handler, REPORT_HANDLER(), None)
