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
    if (camera != NULL) {
        tync_set_enum_feature(camera, "EventNotification", "On");
        tync_run_command(camera, "AcquisitionStart");
        tync_run_command(camera, "AcquisitionStop");
    }
    tync_shutdown();
    return 0;
}
