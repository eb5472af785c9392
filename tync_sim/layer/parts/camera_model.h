// The camera model's part of the layer: what tync.h says a camera does with
// the set and run calls answered 0, followed for each open camera so that
// the events its commands raise are known, and counted due to the observers
// registered before; at the shutdown, what no observer call delivered is
// reported (TYNC-LIB-LOST-EVENT).
//
// before_down, under the lock before the call goes down, takes the call as
// answered 0: the model changes, and the observers registered before are
// counted due the event the command raises. settle, after the call returned
// and was finished, lets that stand without the lock when it was answered 0
// and no other call on the camera overlapped it (the common case); otherwise
// it takes the lock and undoes it: the model as it was for a failed call
// alone, or unknown after an overlap. A call on a modelled camera is counted
// down by the model (OpenCamera::began and ended), not by the chassis.
#ifndef TYNC_SIM_LAYER_PARTS_CAMERA_MODEL_H
#define TYNC_SIM_LAYER_PARTS_CAMERA_MODEL_H

#include <cstdint>
#include <mutex>

#include "layer/chassis.h"

namespace tync_sim {

class Layer;

class CameraModelPart {
public:
    void before_down(Layer &layer, InFlight<Operation::set_enum_feature> &call)
    {
        begin(layer, &call, call.args.entry);
    }
    void before_down(Layer &layer, InFlight<Operation::run_command> &call) { begin(layer, &call, nullptr); }
    void settle(Layer &layer, InFlight<Operation::set_enum_feature> &call) { end(layer, &call); }
    void settle(Layer &layer, InFlight<Operation::run_command> &call) { end(layer, &call); }

    // At the shutdown, once the next library's has returned: every event
    // counted due that no observer call delivered.
    static void check_lost_events(Layer &layer, const Call &call) noexcept;

private:
    template <Operation operation> void begin(Layer &layer, InFlight<operation> *call, const char *entry)
    {
        call->modelled = call->open != nullptr && !passing_through(layer);
        call->on_camera = call->modelled;
        if (call->modelled) {
            model_begin(layer, call->open, call->known, entry, &call->begun);
        }
    }
    template <Operation operation> void end(Layer &layer, InFlight<operation> *call)
    {
        if (call->modelled) {
            model_end(layer, call->open, call->begun, call->status, call->call, call->lock);
        }
    }
    static bool passing_through(const Layer &layer);
    // Fills in begun, as the call in flight made it.
    static void model_begin(Layer &layer, OpenCamera *open, const standard::Feature *known, const char *entry,
                            ModelCall *begun);
    static void model_end(Layer &layer, OpenCamera *open, const ModelCall &begun, std::int32_t status, const Call &call,
                          std::unique_lock<std::mutex> *lock);
    static void count_due(const OpenCamera &open, const ModelCall &begun, bool undo);
};

} // namespace tync_sim

#endif
