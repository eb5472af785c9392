// Camera discovery: fetches the camera library's list of cameras into an
// array on the heap.
#ifndef SORVANE_CAMERA_LIST_H
#define SORVANE_CAMERA_LIST_H

#include <cstdint>

#include "tync.h"

// Asks the library how many cameras it knows, allocates an array for them and
// lists them into it. On 0, *cameras holds the array (the caller frees it with
// std::free; the ID strings in it belong to the library and stay valid until
// tync_shutdown) and *count the number of entries to use, at least 1. On any
// other status both outputs are untouched and nothing stays allocated.
//
// It prints two failure lines of its own on standard output: "no cameras
// found\n" when the first listing counts no camera (-3), and "insufficient
// memory available", without a line feed, when the array cannot be allocated
// (-14). Its other failures print nothing here: the library's status codes,
// and -3 when every camera was unplugged between the two listings.
std::int32_t fetch_camera_list(tync_camera_info **cameras, std::uint32_t *count);

#endif
