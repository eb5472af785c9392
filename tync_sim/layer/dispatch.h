// The dispatch table: the seven operations of the TynC library the layer
// stands in front of. Every call the layer lets through goes down through
// it, to the simulated cameras built in here (or to them playing a
// recording) or to the library TYNC_NEXT names (next_library.h), in the same
// way.
#ifndef TYNC_SIM_LAYER_DISPATCH_H
#define TYNC_SIM_LAYER_DISPATCH_H

#include "tync.h"

namespace tync_sim {

// Each operation's type is its declaration's in tync.h: the signatures are
// written there once, and every table (the simulated cameras', the replay's,
// a loaded library's) is checked against them when it is filled.
struct NextOperations {
    decltype(&tync_startup) startup = nullptr;
    decltype(&tync_shutdown) shutdown = nullptr;
    decltype(&tync_list_cameras) list_cameras = nullptr;
    decltype(&tync_open_camera) open_camera = nullptr;
    decltype(&tync_set_enum_feature) set_enum_feature = nullptr;
    decltype(&tync_register_feature_observer) register_feature_observer = nullptr;
    decltype(&tync_run_command) run_command = nullptr;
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
