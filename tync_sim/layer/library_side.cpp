// The library's side of the contract, as the layer sees it: what the next
// library answers, and how it calls observers. A finding is reported with a
// TYNC-LIB- rule and changes nothing the call returns; the one exception is
// an observer call after the shutdown, which is not passed on.
#include <string>

#include "layer/layer.h"
#include "layer/observer_calls.h"

namespace tync_sim {

std::int32_t Layer::check_next_status(Operation operation, const Call &call, std::int32_t status) noexcept
{
    // tync.h lets a startup answer a status of the library's own.
    if (operation != Operation::startup && !documented(operation, status)) {
        checker_.report(
            Rule::lib_undocumented_status,
            [&] {
                return Finding{call.str() + arrow(status), "the library answered " + std::to_string(status) +
                                                               ", which tync.h does not list for " + "tync_" +
                                                               operation_name(operation)};
            },
            &trace_);
    }
    return status;
}

void Layer::check_next_list(const Call &call, const tync_camera_info *cameras, std::uint32_t capacity,
                            std::uint32_t found, bool check_entries) noexcept
{
    bool without_id = false;
    const std::uint32_t filled = !check_entries ? 0 : found < capacity ? found : capacity;
    for (std::uint32_t i = 0; i < filled && !without_id; ++i) {
        without_id = cameras[i].camera_id == nullptr;
    }
    if (found <= capacity && !without_id) {
        return;
    }
    checker_.report(
        Rule::lib_bad_list,
        [&] {
            return Finding{call.str() + arrow(TYNC_OK),
                           found > capacity ? "the listing answered 0 with " + std::to_string(found) +
                                                  " cameras found, more than the " + std::to_string(capacity) +
                                                  " the array holds, for which the contract gives -9"
                                            : std::string("the listing filled an entry whose camera_id is null")};
        },
        &trace_);
}

void Layer::report_false_more_data(const Call &call, std::uint32_t capacity, std::uint32_t found,
                                   bool counting) noexcept
{
    checker_.report(
        Rule::lib_bad_list,
        [&] {
            return Finding{call.str() + arrow(TYNC_ERR_MORE_DATA),
                           counting ? std::string("the listing answered -9 to a count with a null array, for which the "
                                                  "contract gives 0")
                                    : "the listing answered -9 with *found at " + std::to_string(found) +
                                          ", no more than the array's capacity of " + std::to_string(capacity)};
        },
        &trace_);
}

void Layer::report_no_handle(const Call &call) noexcept
{
    checker_.report(
        Rule::lib_no_handle,
        [&] {
            return Finding{call.str() + arrow(TYNC_OK), "tync_open_camera answered 0 but stored a null handle"};
        },
        &trace_);
}

void Layer::report_shared_handle(const Call &call, const OpenCamera &other) noexcept
{
    checker_.report(
        Rule::lib_shared_handle,
        [&] {
            std::string problem = "tync_open_camera stored the handle it had stored for camera ";
            append_quoted(&problem, other.id.c_str());
            problem += " in this session; the layer gives this camera a handle of its own all the same";
            return Finding{call.str() + arrow(TYNC_OK), problem};
        },
        &trace_);
}

// ---- Events lost ----------------------------------------------------------------

Layer::ModelCall Layer::model_begin(OpenCamera *open, const standard::Feature *known, const char *entry)
{
    ModelCall begun;
    begun.alone = open->ended.load(std::memory_order_acquire) == open->began;
    begun.number = ++open->began;
    open->began_seen.store(begun.number, std::memory_order_release);
    begun.order = ++order_;
    if (!open->model_known || known == nullptr) {
        return begun; // a feature tync.h does not name changes nothing the model follows
    }
    begun.applied = true;
    begun.before = open->model;
    if (known->type == standard::Type::enumeration) {
        open->model.set_enum(known, entry);
    } else {
        begun.raised = open->model.run_command(known);
        count_due(*open, begun, false);
    }
    return begun;
}

void Layer::model_end(OpenCamera *open, const ModelCall &begun, std::int32_t status, std::unique_lock<std::mutex> *lock)
{
    // No call on the camera was down when this one began, and none began
    // while it was down: it stands, and a call that begins once it has ended
    // comes after it.
    if (status == TYNC_OK && begun.alone && open->model_known.load() &&
        open->began_seen.load(std::memory_order_acquire) == begun.number) {
        open->ended.fetch_add(1); // last: the shutdown may release the camera once it sees this
        return;
    }
    relock(lock);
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
void Layer::count_due(const OpenCamera &open, const ModelCall &begun, bool undo)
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

void Layer::check_lost_events(const Call &call) noexcept
{
    for (const auto &open : open_) {
        for (const OpenCamera::Observed &observed : open->observers) {
            const Registration &registration = *observed.registration;
            const std::uint64_t delivered = registration.delivered.load();
            if (delivered >= registration.due) {
                continue;
            }
            checker_.report(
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
                &trace_);
        }
    }
}

// ---- Observer calls -----------------------------------------------------------------

void Layer::report_observer_call(Rule rule, const HandleName &name, const char *feature, const char *problem) noexcept
{
    Call call(Operation::observer);
    call.handle(name).text(feature);
    checker_.report(
        rule,
        [&] {
            return Finding{call.str(), problem};
        },
        &trace_);
}

// The layer's observer, called by the next library: a call for a session
// that has ended, or of a registration the library failed, is reported and
// not passed on (the client's context may be gone); one made inside a
// client's call is reported and passed on.
void Layer::observe_next(tync_handle, const char *feature, void *context)
{
    auto *registration = static_cast<Registration *>(context);
    Layer &self = layer();
    HandleName name;
    name.camera_id = registration->camera_id.c_str();
    name.session = registration->session;
    if (registration->session != self.live_session_.load()) {
        name.kind = HandleName::stale;
        self.report_observer_call(Rule::lib_event_after_shutdown, name, feature,
                                  "the library called an observer after the tync_shutdown of its session returned; "
                                  "it is not passed on, since its context may be gone");
        return;
    }
    name.kind = HandleName::open;
    if (registration->state.load() == Registration::failed) {
        self.report_observer_call(Rule::lib_observer_not_registered, name, feature,
                                  "the library called an observer whose tync_register_feature_observer it had "
                                  "answered with a failure; it is not passed on, since the client may have freed its "
                                  "context");
        return;
    }
    registration->delivered.fetch_add(1);
    if (client_calls > 0) {
        self.report_observer_call(Rule::lib_event_on_caller_thread, name, feature,
                                  "the library called an observer on the thread of a client's call, inside that "
                                  "call, not on a thread of its own");
    }
    if (self.holding_.load() && self.hold(registration, feature)) {
        return; // made later, on the layer's own thread
    }
    self.pass_on(registration, feature, true);
}

// Not noexcept: a thread that ends while inside an observer (a Python
// interpreter that exits ends its other threads so) unwinds through here.
void Layer::pass_on(const Registration *registration, const char *feature, bool from_library)
{
    std::unique_lock<std::recursive_mutex> turn(observer_turn_, std::try_to_lock);
    if (!turn.owns_lock()) {
        if (from_library && !holding_.load()) {
            HandleName name;
            name.kind = HandleName::open;
            name.camera_id = registration->camera_id.c_str();
            report_observer_call(Rule::lib_observers_at_once, name, feature,
                                 "the library called an observer on one thread while an observer call on another "
                                 "had not returned; this call waits for it, so that the client's observers run one at "
                                 "a time");
        }
        turn.lock();
    }
    // The recording takes the call's return even when the thread unwinds
    // out of the observer, so that the lines after it are still written.
    struct Returns {
        Recorder *recorder;
        Recorder::ObserverCall recorded;
        Returns(const Returns &) = delete;
        Returns &operator=(const Returns &) = delete;
        ~Returns() { recorder->observer_returns(recorded); }
    } const returns{&recorder_,
                    recorder_.observer_begins(registration->recorded, registration->camera_id.c_str(), feature)};
    const ShutdownWatch::Running running(&shutdown_watch_, registration->camera_id.c_str(), feature);
    call_observer(&trace_, &checker_, registration->camera_id.c_str(), feature, registration->function,
                  registration->camera, registration->context, running);
}

} // namespace tync_sim
