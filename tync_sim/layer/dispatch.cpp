// The simulated cameras' dispatch table.
#include "layer/dispatch.h"

#include "cameras/simulated_cameras.h"
#include "recording/replay.h"

namespace tync_sim {

const NextOperations &simulated_cameras()
{
    static const NextOperations table = [] {
        NextOperations built_in;
        built_in.startup = cameras::startup;
        built_in.shutdown = cameras::shutdown;
        built_in.list_cameras = cameras::list_cameras;
        built_in.open_camera = cameras::open_camera;
        built_in.set_enum_feature = cameras::set_enum_feature;
        built_in.register_feature_observer = cameras::register_feature_observer;
        built_in.run_command = cameras::run_command;
        built_in.release_events = cameras::release_events;
        return built_in;
    }();
    return table;
}

const NextOperations &replayed_recording()
{
    static const NextOperations table = [] {
        NextOperations built_in;
        built_in.startup = replay::startup;
        built_in.shutdown = replay::shutdown;
        built_in.list_cameras = replay::list_cameras;
        built_in.open_camera = replay::open_camera;
        built_in.set_enum_feature = replay::set_enum_feature;
        built_in.register_feature_observer = replay::register_feature_observer;
        built_in.run_command = replay::run_command;
        built_in.release_events = replay::release_events;
        return built_in;
    }();
    return table;
}

} // namespace tync_sim
