// What the race clients share: the library started with the first camera
// open, and an observer armed on its AcquisitionStart event. Each client is
// built twice: as it is, with the race, and with CORRECTED defined, as its
// corrected twin.
#ifndef SORVANE_TESTS_RACES_RACE_CLIENT_H
#define SORVANE_TESTS_RACES_RACE_CLIENT_H

#include <cstdint>
#include <cstdio>

#include "tync.h"

// Starts the library and opens the first camera listed; false, after a line
// on standard error and with the library shut down, when that fails.
inline bool start_and_open(tync_handle *camera)
{
    if (tync_startup(nullptr) != TYNC_OK) {
        std::fputs("the library did not start\n", stderr);
        return false;
    }
    tync_camera_info info[1] = {};
    std::uint32_t found = 0;
    const std::int32_t listed = tync_list_cameras(info, 1, &found, sizeof info[0]);
    if ((listed != TYNC_OK && listed != TYNC_ERR_MORE_DATA) || found == 0 ||
        tync_open_camera(info[0].camera_id, TYNC_ACCESS_FULL, camera) != TYNC_OK) {
        std::fputs("no camera could be opened\n", stderr);
        tync_shutdown();
        return false;
    }
    return true;
}

// Switches the AcquisitionStart event's notification on and registers the
// observer; false, after a line on standard error, when that fails.
inline bool arm(tync_handle camera, tync_observer observer, void *context)
{
    if (tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart") != TYNC_OK ||
        tync_set_enum_feature(camera, "EventNotification", "On") != TYNC_OK ||
        tync_register_feature_observer(camera, "EventAcquisitionStart", observer, context) != TYNC_OK) {
        std::fputs("the observer could not be registered\n", stderr);
        return false;
    }
    return true;
}

// The run every client that only ThreadSanitizer shows shares: the library
// started, the first camera open and the observer armed; AcquisitionStart;
// then, on this thread once the command has returned, the client's own step,
// where its race lies; AcquisitionStop and the shutdown. Returns 0, or 2
// when the library could not be set up.
template <typename Step> int run_around_the_command(tync_observer observer, Step step)
{
    tync_handle camera = nullptr;
    if (!start_and_open(&camera)) {
        return 2;
    }
    if (!arm(camera, observer, nullptr)) {
        tync_shutdown();
        return 2;
    }
    tync_run_command(camera, "AcquisitionStart");
    step(camera);
    tync_run_command(camera, "AcquisitionStop");
    tync_shutdown();
    return 0;
}

#endif
