#include "layer/parts/camera_model.h"

#include <string>

#include "layer/layer.h"

namespace tync_sim {

bool CameraModelPart::passing_through(const Layer &layer)
{
    return layer.passing_through();
}

void CameraModelPart::model_begin(Layer &layer, OpenCamera *open, const standard::Feature *known, const char *entry,
                                  ModelCall *begun)
{
    begun->alone = open->ended.load(std::memory_order_acquire) == open->began;
    begun->number = ++open->began;
    open->began_seen.store(begun->number, std::memory_order_release);
    begun->order = ++layer.order_;
    if (!open->model_known || known == nullptr) {
        return; // a feature tync.h does not name changes nothing the model follows
    }
    begun->applied = true;
    begun->before = open->model;
    if (known->type == standard::Type::enumeration) {
        open->model.set_enum(known, entry);
    } else {
        begun->raised = open->model.run_command(known);
        count_due(*open, *begun, false);
        SilentMistakes::before_command(layer, *open, known, begun);
    }
}

void CameraModelPart::model_end(Layer &layer, OpenCamera *open, const ModelCall &begun, std::int32_t status,
                                const Call &call, std::unique_lock<std::mutex> *lock)
{
    // No call on the camera was down when this one began, and none began
    // while it was down: it stands, and a call that begins once it has ended
    // comes after it. Only then are its silent mistakes certain.
    if (status == TYNC_OK && begun.alone && open->model_known.load() &&
        open->began_seen.load(std::memory_order_acquire) == begun.number) {
        SilentMistakes::command_stood(layer, *open, begun, call);
        open->ended.fetch_add(1); // last: the shutdown may release the camera once it sees this
        return;
    }
    Layer::relock(lock);
    const bool overlapped = !begun.alone || open->began != begun.number;
    if (begun.applied) {
        count_due(*open, begun, true);
        if (!overlapped && open->model_known.load()) {
            open->model = begun.before; // failed alone: the camera is as it was
        } else {
            open->model_known = false; // another call ran meanwhile: which came first is unknown
        }
    } else if (overlapped) {
        open->model_known = false;
    }
    open->ended.fetch_add(1); // only now: a call that begins later sees the model as this left it
}

// The observers registered before the command began are due a call of the
// event it raised (or, with undo, no longer).
void CameraModelPart::count_due(const OpenCamera &open, const ModelCall &begun, bool undo)
{
    if (begun.raised < 0) {
        return;
    }
    for (const OpenCamera::Observed &observed : open.observers) {
        Registration *registration = observed.registration;
        if (registration->event == begun.raised && registration->since != 0 && registration->since < begun.order) {
            registration->due = undo ? registration->due - 1 : registration->due + 1;
        }
    }
}

void CameraModelPart::check_lost_events(Layer &layer, const Call &call) noexcept
{
    for (const auto &open : layer.current_->open) {
        for (const OpenCamera::Observed &observed : open->observers) {
            const Registration &registration = *observed.registration;
            const std::uint64_t delivered = registration.delivered.load();
            if (delivered >= registration.due) {
                continue;
            }
            layer.checker_.report(
                Rule::lib_lost_event,
                [&] {
                    const auto times = [](std::uint64_t n) {
                        return std::to_string(n) + (n == 1 ? " time" : " times");
                    };
                    std::string problem = "camera ";
                    append_quoted(&problem, open->id.c_str());
                    problem += " signalled " + observed.feature + " " + times(registration.due) +
                               " with an observer registered on it, and the library called that observer " +
                               times(delivered) +
                               " before its tync_shutdown returned; tync.h calls every "
                               "registration once for each event";
                    return Finding{call.str(), problem};
                },
                &layer.trace_);
        }
    }
}

} // namespace tync_sim
