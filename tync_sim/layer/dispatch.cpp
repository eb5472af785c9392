// The built-in dispatch tables: the simulated cameras, and the simulated
// cameras playing a recording.
#include "layer/dispatch.h"

#include "cameras/simulated_cameras.h"
#include "recording/replay.h"

namespace tync_sim {

const NextOperations &simulated_cameras()
{
    static const NextOperations table = {
        cameras::startup,     cameras::shutdown,         cameras::list_cameras,
        cameras::open_camera, cameras::set_enum_feature, cameras::register_feature_observer,
        cameras::run_command, cameras::release_events,
    };
    return table;
}

const NextOperations &replayed_recording()
{
    static const NextOperations table = {
        replay::startup,     replay::shutdown,         replay::list_cameras,
        replay::open_camera, replay::set_enum_feature, replay::register_feature_observer,
        replay::run_command, replay::release_events,
    };
    return table;
}

} // namespace tync_sim
