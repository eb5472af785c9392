// The registrations' part of the layer: a registration on a camera the
// layer knows goes down with the layer's own observer (library_side.cpp),
// so that the client's is called with the client's handle and checked. The
// registration that observer is called with is made before the call goes
// down, since the next library may call it before the call returns, and
// takes the next library's answer after; a registration made twice with
// the same observer and context is reported.
#ifndef TYNC_SIM_LAYER_PARTS_REGISTRATIONS_H
#define TYNC_SIM_LAYER_PARTS_REGISTRATIONS_H

#include "layer/chassis.h"

namespace tync_sim {

class Layer;

class Registrations {
public:
    void before_down(Layer &layer, InFlight<Operation::register_feature_observer> &call);
    void after_down(Layer &layer, InFlight<Operation::register_feature_observer> &call);
};

} // namespace tync_sim

#endif
