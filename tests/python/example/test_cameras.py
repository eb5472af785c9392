"""A camera application's tests, as its developers write them with the tync
package and its pytest plugin. Some of them fail on purpose, each the way
check_example.py expects: a race that hold shows, a misuse, an observer
that raises."""
import threading

import pytest

import tync


def arm(camera, observer):
    """Switches the AcquisitionStart event's notification on and observes it."""
    camera.set("EventSelector", "AcquisitionStart")
    camera.set("EventNotification", "On")
    camera.observe("EventAcquisitionStart", observer)


def start_and_stop(camera, times=1):
    for _ in range(times):
        camera.run("AcquisitionStart")
        camera.run("AcquisitionStop")


@pytest.mark.tync_settings("cameras=2")
def test_two_cameras_count_their_events(tync_library):
    counts = {}
    lock = threading.Lock()

    def count(camera, feature):
        with lock:
            counts[camera.id] = counts.get(camera.id, 0) + 1

    cameras = [tync_library.open(info.camera_id) for info in tync_library.cameras()]
    assert [camera.id for camera in cameras] == ["SIM-0", "SIM-1"]
    for camera in cameras:
        arm(camera, count)
    start_and_stop(cameras[0], 3)
    start_and_stop(cameras[1], 5)
    tync_library.shutdown()  # every event raised is delivered by now
    assert counts == {"SIM-0": 3, "SIM-1": 5}


def test_an_unknown_camera_is_not_found(tync_library):
    with pytest.raises(tync.TyncError) as raised:
        tync_library.open("SIM-9")
    assert raised.value.status == -3
    assert raised.value.name == "TYNC_ERR_NOT_FOUND"


@pytest.mark.tync_schedules(seeds=20)
def test_flag_read_too_early(tync_library):
    seen = threading.Event()
    camera = tync_library.open("SIM-0")
    arm(camera, lambda camera, feature: seen.set())
    start_and_stop(camera)
    assert seen.is_set(), "the event had not come"  # the race: it may come until the shutdown returns


@pytest.mark.tync_schedules(seeds=20)
def test_flag_read_after_the_shutdown(tync_library):
    seen = threading.Event()
    camera = tync_library.open("SIM-0")
    arm(camera, lambda camera, feature: seen.set())
    start_and_stop(camera)
    tync_library.shutdown()
    assert seen.is_set(), "the event had not come"


def test_a_second_startup(tync_library):
    # The status alone would pass: the library's report fails the test.
    assert tync_library.raw.tync_startup(None) == -8


def test_an_observer_that_raises(tync_library):
    camera = tync_library.open("SIM-0")
    arm(camera, lambda camera, feature: {}["no such key"])
    start_and_stop(camera)
