/*
 * Puts the layer's own observer in place of the client's on the way down: the next library gets
 * Layer::observe_next with a Registration as its context, and that record keeps the client's
 * function and context. The record must exist before the call goes down, while its state, its
 * place in layer.order_ and its entry in the camera's observers wait for the answer. A duplicate
 * is likewise found before the call but reported only once the registration stood.
 */
#include "layer/parts/registrations.h"

#include <memory>
#include <new>

#include "layer/layer.h"

namespace tync_sim {

// Anything but a camera the layer knows, with an observer and a feature
// (passing through), goes down as it came.
void Registrations::before_down(Layer &layer, InFlight<Operation::register_feature_observer> &call)
{
    const auto &a = call.args;
    call.record_locked = true;
    if (call.open == nullptr || a.observer == nullptr || a.feature == nullptr) {
        return;
    }
    try {
        for (const auto &registered : call.open->observers) {
            call.duplicate = call.duplicate || (registered.feature == a.feature && registered.function == a.observer &&
                                                registered.context == a.context);
        }
        auto made = std::make_unique<Registration>();
        made->layer = &layer;
        made->function = a.observer;
        made->context = a.context;
        made->camera = a.camera;
        made->next_camera = call.open->next_handle;
        made->feature = a.feature;
        made->camera_id = call.open->id;
        made->session = layer.session_;
        made->recorded = layer.recorder_.current();
        // -1 matches no command: count_due returns early when the raised event is negative.
        made->event = call.known != nullptr && call.known->type == standard::Type::event ? call.known->event : -1;
        made->give_out();
        layer.registrations_.push_back(std::move(made));
    } catch (const std::bad_alloc &) {
        call.status = TYNC_ERR_OUT_OF_MEMORY;
        return;
    }
    // The list holds pointers, so the record keeps its address when the list grows.
    call.registration = layer.registrations_.back().get();
    call.down.observer = Layer::observe_next;
    call.down.context = call.registration;
}

void Registrations::after_down(Layer &layer, InFlight<Operation::register_feature_observer> &call)
{
    const auto &a = call.args;
    Registration *registration = call.registration;
    bool duplicate = call.duplicate;
    if (registration != nullptr) {
        // A failed record stays in layer.registrations_, with since unset, so no event is counted
        // due to it.
        registration->state.store(call.status == TYNC_OK ? Registration::registered : Registration::failed);
        if (call.status == TYNC_OK) {
            // With order_ at 4, since becomes 5: a command begun as 4 owes this observer nothing,
            // one begun as 6 does.
            registration->since = ++layer.order_;
            try {
                call.open->observers.push_back({a.feature, a.observer, a.context, registration});
            } catch (const std::bad_alloc &) {
                // Registered all the same: only the duplicate and lost-event
                // checks go without it.
                duplicate = false;
            }
        }
    }
    if (duplicate && call.status == TYNC_OK) {
        layer.checker_.report(
            Rule::duplicate_observer,
            [&] {
                return Finding{call.call.str() + arrow(TYNC_OK),
                               "this observer is already registered on this feature of this camera with the same "
                               "context; it will be called twice for each event"};
            },
            &layer.trace_);
    }
}

} // namespace tync_sim
