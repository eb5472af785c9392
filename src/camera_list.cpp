// Camera discovery: lists the cameras twice, once for their number and once
// into an array of that size, and copes with cameras that come or go between
// the two listings.
#include "camera_list.h"

#include <cstdio>
#include <cstdlib>

std::int32_t fetch_camera_list(tync_camera_info **cameras, std::uint32_t *count)
{
    const std::uint32_t entry_size = sizeof(tync_camera_info);

    // First ask only for the number of cameras: a null array holding 0 entries.
    std::uint32_t known = 0;
    std::int32_t status = tync_list_cameras(nullptr, 0, &known, entry_size);
    if (status != TYNC_OK) {
        return status;
    }
    if (known == 0) {
        std::printf("no cameras found\n");
        return TYNC_ERR_NOT_FOUND;
    }

    // The product is taken in 64 bits: 4294967295 cameras need about 320 GiB,
    // which must fail as an allocation, not wrap around to a small block.
    tync_camera_info *list =
        static_cast<tync_camera_info *>(std::malloc(static_cast<std::uint64_t>(known) * entry_size));
    if (list == nullptr) {
        std::printf("insufficient memory available");
        return TYNC_ERR_OUT_OF_MEMORY;
    }

    // Cameras may be plugged in or out between the two calls. More cameras
    // than the array holds (-9) is fine: we keep the ones that fit. Fewer is
    // fine too, as long as one is left.
    std::uint32_t found = 0;
    status = tync_list_cameras(list, known, &found, entry_size);
    if (status == TYNC_ERR_MORE_DATA && known < found) {
        status = TYNC_OK;
    }
    if (status != TYNC_OK) {
        std::free(list);
        return status;
    }
    if (found == 0) {
        std::free(list);
        return TYNC_ERR_NOT_FOUND;
    }

    *cameras = list;
    *count = found < known ? found : known;
    return TYNC_OK;
}
