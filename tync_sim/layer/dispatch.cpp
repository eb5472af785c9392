// The built-in dispatch tables: the simulated cameras, and the simulated
// cameras playing a recording.
#include "layer/dispatch.h"

#include "cameras/simulated_cameras.h"
#include "recording/replay.h"

namespace tync_sim {

// Builds the two built-in tables, each once, at its first use. The registry's macro fills the
// operations in the order in which it declared the fields, and the hooks follow by position, so
// they must keep the order of NextOperations.
const NextOperations &simulated_cameras()
{
    static const NextOperations table = {
#define TYNC_SIM_CAMERAS_OPERATION(name, ...) cameras::name,
        TYNC_SIM_OPERATIONS(TYNC_SIM_CAMERAS_OPERATION)
#undef TYNC_SIM_CAMERAS_OPERATION
            cameras::release_events,
        cameras::before_call,
        cameras::settle,
        nullptr,
    };
    return table;
}

const NextOperations &replayed_recording()
{
    static const NextOperations table = {
#define TYNC_SIM_REPLAY_OPERATION(name, ...) replay::name,
        TYNC_SIM_OPERATIONS(TYNC_SIM_REPLAY_OPERATION)
#undef TYNC_SIM_REPLAY_OPERATION
            replay::release_events,
        []() noexcept {
            // The replay does its waiting inside the call; false tells the layer that no eager
            // bound has passed.
            replay::before_call();
            return false;
        },
        []() noexcept {
            replay::after_call();
            return false;
        },
        []() noexcept {
            // A failure outside an active replay has nothing to end.
            if (replay::active()) {
                replay::starve();
            }
        },
    };
    return table;
}

} // namespace tync_sim
