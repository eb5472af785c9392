// How the next library calls observers, as the layer sees it: every call
// comes to the layer's own observer, which checks it against the contract
// and passes it on to the client's (what the next library answers is
// checked by parts/library_answers.cpp). A finding is reported with a
// TYNC-LIB- rule. Five findings change what happens to the call: one whose
// context is not a registration the layer gave the library, one after the
// shutdown of its session, or one of a registration the library answered
// with a failure, is not passed on; one with another feature or camera
// handle than its registration's is passed on with the registration's; and
// one made while another observer call has not returned waits for it. Under
// a schedule, a call may also be held back and made later on the layer's
// own thread (parts/schedule.h). A shutdown returns only once every call
// passed on in its session has returned, even one that the library's own
// shutdown left running.
#include <mutex>
#include <string>
#include <unordered_map>

#include "layer/layer.h"
#include "layer/observer_calls.h"

namespace tync_sim {

// ---- The contexts given out -----------------------------------------------------------

namespace {

// The registrations that the layers of the process have given a library
// below as their observer's context, by that context: an observer call's
// context is looked up here, and never read unless found. Never destroyed,
// as the process's layer is not: a library may call an observer while the
// process exits.
struct GivenContexts {
    std::mutex mutex;
    std::unordered_map<const void *, Registration *> registrations; // under mutex
};

GivenContexts &given_contexts()
{
    static auto *given = new GivenContexts;
    return *given;
}

} // namespace

void Registration::give_out()
{
    GivenContexts &given = given_contexts();
    const std::lock_guard<std::mutex> lock(given.mutex);
    given.registrations.emplace(this, this);
}

Registration::~Registration()
{
    GivenContexts &given = given_contexts();
    const std::lock_guard<std::mutex> lock(given.mutex);
    given.registrations.erase(this);
}

Registration *Registration::given(const void *context)
{
    GivenContexts &given = given_contexts();
    const std::lock_guard<std::mutex> lock(given.mutex);
    const auto found = given.registrations.find(context);
    return found != given.registrations.end() ? found->second : nullptr;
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

void Layer::report_unknown_context(tync_handle camera, const char *feature, const void *context) noexcept
{
    HandleName name;
    name.kind = camera != nullptr ? HandleName::unknown : HandleName::null_handle;
    name.value = camera;
    Call call(Operation::observer);
    call.handle(name).text(feature).pointer(context);
    checker_.report(
        Rule::lib_unknown_context,
        [&] {
            return Finding{call.str(), std::string("the library called an observer with ") +
                                           (context == nullptr ? "a null context" : "a context that it was not given") +
                                           ", which names no registration; it is not passed on, since no observer "
                                           "of the client is known to be its"};
        },
        &trace_);
}

void Layer::report_wrong_arguments(const Registration &registration, tync_handle camera, const char *feature) noexcept
{
    HandleName registered;
    registered.kind = HandleName::open;
    registered.camera_id = registration.camera_id.c_str();
    HandleName name = registered;
    if (camera != registration.next_camera) {
        name.kind = camera != nullptr ? HandleName::unknown : HandleName::null_handle;
        name.value = camera;
    }
    Call call(Operation::observer);
    call.handle(name).text(feature);
    checker_.report(
        Rule::lib_wrong_observer_argument,
        [&] {
            std::string problem = "the library called the observer registered on ";
            append_quoted(&problem, registration.feature.c_str());
            problem += " of " + describe_handle(registered);
            std::string wrong;
            if (feature == nullptr) {
                wrong = "a null feature";
            } else if (registration.feature != feature) {
                wrong = "another feature";
            }
            if (camera != registration.next_camera) {
                wrong += wrong.empty() ? "" : " and ";
                wrong += "a handle that tync_open_camera did not store for that camera";
            }
            return Finding{call.str(), problem + " with " + wrong +
                                           "; it is passed on with the registered feature and the client's own handle"};
        },
        &trace_);
}

// The layer's observer, called by the next library. A context that is not
// a registration the layer gave it is reported and the call dropped: there
// is no client's observer to pass it to. A feature or handle other than the
// registration's is reported, and the registration's passed on in its
// place. A call for a session that has ended, or of a registration the
// library failed, is reported and not passed on (the client's context may
// be gone); one made inside a client's call is reported and passed on.
void Layer::observe_next(tync_handle camera, const char *feature, void *context)
{
    Registration *registration = Registration::given(context);
    if (registration == nullptr) {
        // No layer is known to be this call's: the process's reports it.
        layer().report_unknown_context(camera, feature, context);
        return;
    }
    Layer &self = *registration->layer;
    CalledAmiss given;
    given.other_feature = feature == nullptr || registration->feature != feature;
    given.feature = feature;
    given.other_handle = camera != registration->next_camera;
    if (given.other_feature || given.other_handle) {
        self.report_wrong_arguments(*registration, camera, feature);
    }
    feature = registration->feature.c_str();
    // A call that finds its session live is counted under way until it
    // returns (unwinding too), and looks again once counted: a shutdown
    // that ends the session and then finds none counted has either seen
    // this call counted, and waits for it, or made it see the session
    // ended. A call that finds the session ended at once is never counted,
    // so that calls made after a shutdown cannot hold it up.
    struct Observing {
        Layer *layer;
        bool counted = false;
        Observing(const Observing &) = delete;
        Observing &operator=(const Observing &) = delete;
        ~Observing()
        {
            if (counted) {
                const std::lock_guard<std::mutex> lock(layer->observing_mutex_);
                if (--layer->observing_ == 0) {
                    layer->observing_ended_.notify_all();
                }
            }
        }
    } observing{&self};
    if (registration->session == self.live_session_.load()) {
        const std::lock_guard<std::mutex> lock(self.observing_mutex_);
        ++self.observing_;
        observing.counted = true;
    }
    HandleName name;
    name.camera_id = registration->camera_id.c_str();
    name.session = registration->session;
    if (!observing.counted || registration->session != self.live_session_.load()) {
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
        // Recorded, as not passed on, for a replay to make it again.
        given.unregistered = true;
        self.recorder_.observer_returns(
            self.recorder_.observer_begins(registration->recorded, registration->camera_id.c_str(), feature, given));
        return;
    }
    registration->delivered.fetch_add(1);
    if (thread_calls.client_calls > 0) {
        self.report_observer_call(Rule::lib_event_on_caller_thread, name, feature,
                                  "the library called an observer on the thread of a client's call, inside that "
                                  "call, not on a thread of its own");
    }
    if (self.held_.holding() && self.held_.hold(registration, feature)) {
        return; // made later, on the layer's own thread
    }
    self.pass_on(registration, feature, true, given);
}

// Not noexcept: a thread that ends while inside an observer (a Python
// interpreter that exits ends its other threads so) unwinds through here.
void Layer::pass_on(const Registration *registration, const char *feature, bool from_library, const CalledAmiss &given)
{
    std::unique_lock<std::recursive_mutex> turn(observer_turn_, std::try_to_lock);
    if (!turn.owns_lock()) {
        if (from_library && !held_.holding()) {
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
                    recorder_.observer_begins(registration->recorded, registration->camera_id.c_str(), feature, given)};
    const ShutdownWatch::Running running(&shutdown_watch_, registration->camera_id.c_str(), feature);
    call_observer(&trace_, &checker_, registration->camera_id.c_str(), feature, registration->function,
                  registration->camera, registration->context, running);
}

void Layer::pass_on_held(const Registration *registration, const char *feature)
{
    registration->layer->pass_on(registration, feature, false);
}

void Layer::wait_for_observer_calls()
{
    std::unique_lock<std::mutex> lock(observing_mutex_);
    observing_ended_.wait(lock, [this] { return observing_ == 0; });
}

} // namespace tync_sim
