/* Lists every camera the TynC library knows and prints one ID a line. A
 * client in plain C, written from tync.h alone. */
#include <stdio.h>
#include <stdlib.h>

#include <tync.h>

int main(void)
{
    int32_t status = tync_startup(NULL);
    if (status != TYNC_OK) {
        fprintf(stderr, "tync_startup: %d\n", (int)status);
        return 1;
    }

    uint32_t count = 0;
    status = tync_list_cameras(NULL, 0, &count, sizeof(tync_camera_info));
    tync_camera_info *cameras = NULL;
    if (status == TYNC_OK && count > 0) {
        cameras = malloc((size_t)count * sizeof *cameras);
        uint32_t found = 0;
        status = cameras == NULL ? TYNC_ERR_OUT_OF_MEMORY
                                 : tync_list_cameras(cameras, count, &found, sizeof(tync_camera_info));
        if (status == TYNC_ERR_MORE_DATA) {
            status = TYNC_OK; /* cameras plugged in since the count: list those that fit */
        }
        if (found < count) {
            count = found;
        }
    }
    if (status == TYNC_OK) {
        for (uint32_t i = 0; i < count; ++i) {
            printf("%s\n", cameras[i].camera_id);
        }
    } else {
        fprintf(stderr, "tync_list_cameras: %d\n", (int)status);
    }
    free(cameras);

    tync_shutdown();
    return status == TYNC_OK ? 0 : 1;
}
