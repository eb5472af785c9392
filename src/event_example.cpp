// Event notification: starts the camera library, opens a camera, switches on
// the notification of its AcquisitionStart event, registers an observer for
// it, triggers acquisition, stops it, and shuts the library down again.
#include "event_example.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "camera_list.h"
#include "tync.h"

// The library calls this on its own event thread, not on ours, at any moment
// from the registration until tync_shutdown returns. So it touches no data of
// the program and needs no lock: it prints an empty line and then the
// event's line, in one printf call so that they cannot be torn apart by the
// main thread's output, and returns. It
// must return quickly: until it does, the library delivers no later event,
// and its shutdown waits.
void event_observer(tync_handle /*camera*/, const char *feature, void * /*context*/)
{
    std::printf("\nEvent %s has occured.\n", feature);
}

int run_event_example(const char *camera_id)
{
    // Start the library. Only a successful start-up is paired with a shutdown;
    // after a failed one there is nothing to clean up.
    std::int32_t status = tync_startup(nullptr);
    if (status != TYNC_OK) {
        std::printf("Could not start Tyn system. Error code: %d\n", status);
        return 1;
    }

    // Choose and open the camera: the one named on the command line, or else
    // the first one the library lists. The list array is ours: we allocated
    // it and we free it. The ID strings its entries point to are the
    // library's, valid until the shutdown, and the open copies the ID it is
    // given; so the array is released straight after the open.
    tync_handle camera = nullptr;
    if (camera_id != nullptr && camera_id[0] != '\0') {
        status = tync_open_camera(camera_id, TYNC_ACCESS_FULL, &camera);
    } else {
        tync_camera_info *cameras = nullptr;
        std::uint32_t count; // written by fetch_camera_list, and only on success
        status = fetch_camera_list(&cameras, &count);
        if (status != TYNC_OK) {
            std::printf("Error! Could not get a list of cameras or no cameras detected. Error code: %d\n", status);
        } else {
            status = tync_open_camera(cameras[0].camera_id, TYNC_ACCESS_FULL, &camera);
        }
        std::free(cameras);
    }

    if (status != TYNC_OK || camera == nullptr) {
        // An open may report success and still hand back no camera; the line
        // then shows code 0, and the run still counts as failed below.
        std::printf("Could not open camera or no camera available. Error code: %d\n", status);
    } else {
        // Camera events are switched on one at a time: EventSelector picks the
        // event, and EventNotification then applies to the selected one.
        std::printf("Activating notifications for 'AcquisitionStart' events.\n");
        status = tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart");
        if (status == TYNC_OK) {
            status = tync_set_enum_feature(camera, "EventNotification", "On");
        }

        // Each event has a feature of its own, named Event<Name>; it signals
        // whenever the camera reports the event. The registration lasts until
        // the shutdown, which releases it.
        if (status == TYNC_OK) {
            std::printf("Registering observer for 'EventAcquisitionStart' feature.\n");
            status = tync_register_feature_observer(camera, "EventAcquisitionStart", event_observer, nullptr);
            if (status != TYNC_OK) {
                std::printf("Could not register observer. Error code: %d\n", status);
            }
        }

        // Starting acquisition makes the camera raise the event. We do not wait
        // for it: the observer prints only if the library reports the event
        // before its shutdown returns.
        if (status == TYNC_OK) {
            std::printf("Starting acquisition to trigger event...\n");
            status = tync_run_command(camera, "AcquisitionStart");
        }
    }

    // Clean-up, on every path after a successful start-up. The stop is issued
    // even when no camera was opened: with a null handle the library answers
    // -4 (bad handle) and does nothing. Its result is ignored on every path,
    // since the run's outcome was decided by the steps before and a failed
    // stop leaves nothing for us to undo. The shutdown then delivers any event
    // still pending and releases the camera and the observer's registration
    // (a camera has no close of its own); once it has returned, the observer
    // is never called again.
    tync_run_command(camera, "AcquisitionStop");
    tync_shutdown();

    return (status != TYNC_OK || camera == nullptr) ? 1 : 0;
}
