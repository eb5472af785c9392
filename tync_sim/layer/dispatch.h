// The dispatch table: the seven operations of the TynC library the layer
// stands in front of. Every call the layer lets through goes down through
// it, to the simulated cameras built in here (or to them playing a
// recording) or to the library TYNC_NEXT names (next_library.h), in the same
// way.
#ifndef TYNC_SIM_LAYER_DISPATCH_H
#define TYNC_SIM_LAYER_DISPATCH_H

#include "tync.h"

namespace tync_sim {

struct NextOperations {
    int32_t (*startup)(void *reserved) = nullptr;
    void (*shutdown)() = nullptr;
    int32_t (*list_cameras)(tync_camera_info *, uint32_t, uint32_t *, uint32_t) = nullptr;
    int32_t (*open_camera)(const char *, uint32_t, tync_handle *) = nullptr;
    int32_t (*set_enum_feature)(tync_handle, const char *, const char *) = nullptr;
    int32_t (*register_feature_observer)(tync_handle, const char *, tync_observer, void *) = nullptr;
    int32_t (*run_command)(tync_handle, const char *) = nullptr;
    // Built-in cameras only, called once for every call the layer answers,
    // after its line is traced: queues the events that this thread's last
    // call raised, so that the trace shows a command before the observer
    // calls it causes, and what a schedule lets go after one more call. A
    // loaded library queues its events itself: its observer lines may come
    // before the line of the command that raised them.
    void (*release_events)() noexcept = nullptr;
};

// The simulated cameras' table.
const NextOperations &simulated_cameras();

// The table of the simulated cameras playing a recording (replay=FILE).
const NextOperations &replayed_recording();

} // namespace tync_sim

#endif
