// A client whose observer sets a flag that its main thread reads right after
// AcquisitionStop, without waiting for the event: it prints whether the event
// had come by then, and by the end of the shutdown. Which it prints depends
// on when the library delivered the event; a replay must print what the run
// it plays printed.
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "tync.h"

namespace {

std::atomic<bool> seen{false};

void observe(tync_handle, const char *, void *)
{
    seen.store(true);
}

} // namespace

int main()
{
    if (tync_startup(nullptr) != TYNC_OK) {
        return 2;
    }
    tync_camera_info info[1] = {};
    std::uint32_t found = 0;
    tync_handle camera = nullptr;
    const std::int32_t listed = tync_list_cameras(info, 1, &found, sizeof info[0]);
    if ((listed != TYNC_OK && listed != TYNC_ERR_MORE_DATA) || found == 0 ||
        tync_open_camera(info[0].camera_id, TYNC_ACCESS_FULL, &camera) != TYNC_OK ||
        tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart") != TYNC_OK ||
        tync_set_enum_feature(camera, "EventNotification", "On") != TYNC_OK ||
        tync_register_feature_observer(camera, "EventAcquisitionStart", observe, nullptr) != TYNC_OK ||
        tync_run_command(camera, "AcquisitionStart") != TYNC_OK) {
        tync_shutdown();
        return 2;
    }
    tync_run_command(camera, "AcquisitionStop");
    const bool before_stop = seen.load();
    tync_shutdown();
    std::printf("event before the stop: %s\nevent by the shutdown: %s\n", before_stop ? "yes" : "no",
                seen.load() ? "yes" : "no");
    return 0;
}
