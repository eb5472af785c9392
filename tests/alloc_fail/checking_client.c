/*
 * A client of the library that checks what every call leaves behind: a call
 * that answered a failure must have written no output and changed nothing.
 * Exit status 0: every answer was consistent; 3: a call failed but kept its
 * effects (the message on standard output says which).
 */
#include <stdint.h>
#include <stdio.h>

#include "tync.h"

#define SENTINEL_COUNT 0xdeadbeefu

static int broken(const char *what, int32_t status)
{
    printf("inconsistent: %s (status %d)\n", what, (int)status);
    return 3;
}

static void observe(tync_handle camera, const char *feature, void *context)
{
    (void)camera;
    (void)feature;
    (void)context;
}

int main(void)
{
    int32_t status = tync_startup(NULL);
    if (status != TYNC_OK) {
        /* Nothing started: a second startup must not find a session. */
        status = tync_startup(NULL);
        if (status == TYNC_ERR_ALREADY_STARTED) {
            return broken("a failed startup left the library started", status);
        }
        if (status == TYNC_OK) {
            tync_shutdown();
        }
        return 0;
    }
    uint32_t found = SENTINEL_COUNT;
    status = tync_list_cameras(NULL, 0, &found, sizeof(tync_camera_info));
    if (status != TYNC_OK && status != TYNC_ERR_MORE_DATA && found != SENTINEL_COUNT) {
        tync_shutdown();
        return broken("a failed listing wrote the count", status);
    }
    tync_camera_info info[1];
    info[0].camera_id = NULL;
    found = SENTINEL_COUNT;
    status = tync_list_cameras(info, 1, &found, sizeof(tync_camera_info));
    if (status != TYNC_OK && status != TYNC_ERR_MORE_DATA && (found != SENTINEL_COUNT || info[0].camera_id != NULL)) {
        tync_shutdown();
        return broken("a failed listing wrote its outputs", status);
    }
    tync_handle camera = NULL;
    status = tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera);
    if (status != TYNC_OK && camera != NULL) {
        tync_shutdown();
        return broken("a failed open stored a handle", status);
    }
    if (status == TYNC_OK && camera == NULL) {
        tync_shutdown();
        return broken("an open answered 0 without a handle", status);
    }
    /* Each step only once the one before it answered 0, as a correct client
     * does: an event switched on with no observer to hear it, or an observer
     * on an event left off, is a mistake the checks report. */
    if (camera != NULL && tync_register_feature_observer(camera, "EventAcquisitionStart", observe, NULL) == TYNC_OK &&
        tync_set_enum_feature(camera, "EventNotification", "On") == TYNC_OK) {
        tync_run_command(camera, "AcquisitionStart");
        tync_run_command(camera, "AcquisitionStop");
    }
    tync_shutdown();
    return 0;
}
