// The open cameras' part of the layer: the client's handles are tokens
// (handles.h) of cameras the layer keeps open, each with the next library's
// handle for it. An open gets its camera made ready before it goes down,
// and a token once the next library has answered it; every call on a
// camera goes down with the next library's handle in place of the token.
#ifndef TYNC_SIM_LAYER_PARTS_OPEN_CAMERAS_H
#define TYNC_SIM_LAYER_PARTS_OPEN_CAMERAS_H

#include "layer/chassis.h"

namespace tync_sim {

class Layer;

class OpenCameras {
public:
    void before_down(Layer &layer, InFlight<Operation::open_camera> &call);
    void after_down(Layer &layer, InFlight<Operation::open_camera> &call);
    // A call on a camera: the next library's handle where the layer knows
    // the camera, else (passing through) the value the client passed.
    template <Operation operation>
    auto before_down(Layer &, InFlight<operation> &call) -> decltype(call.down.camera, void())
    {
        if (call.open != nullptr) {
            call.down.camera = next_handle(call.open);
        }
    }

private:
    static tync_handle next_handle(const OpenCamera *open);
};

} // namespace tync_sim

#endif
