/* The mistake: the array handed to tync_list_cameras holds one entry, and
 * the capacity given is two, so that the library fills an entry past its
 * end when two cameras are known (TYNC_SIM=cameras=2). The write is the
 * library's own: only a library built with AddressSanitizer sees it.
 * Corrected: the capacity is the array's. */
#include <stdio.h>
#include <stdlib.h>

#include <tync.h>

int main(void)
{
    if (tync_startup(NULL) != TYNC_OK) {
        fputs("tync_startup failed\n", stderr);
        return 1;
    }
    tync_camera_info *cameras = malloc(sizeof *cameras);
#ifndef CORRECTED
    const uint32_t capacity = 2;
#else
    const uint32_t capacity = 1;
#endif
    uint32_t found = 0;
    const int32_t status =
        cameras == NULL ? TYNC_ERR_OUT_OF_MEMORY : tync_list_cameras(cameras, capacity, &found, sizeof *cameras);
    if (status == TYNC_OK || status == TYNC_ERR_MORE_DATA) {
        printf("%s\n", cameras[0].camera_id);
    }
    free(cameras);
    tync_shutdown();
    return status == TYNC_OK || status == TYNC_ERR_MORE_DATA ? 0 : 1;
}
