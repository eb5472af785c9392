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
                return Finding{call.str() + arrow(status),
                               "the library answered " + std::to_string(status) + ", which tync.h does not list for " +
                                   "tync_" + operation_name(operation),
                               "A fault of the library: report it to its maker. Treat every nonzero status as a "
                               "failure"};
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
                                            : std::string("the listing filled an entry whose camera_id is null"),
                           "A fault of the library: report it to its maker. Use at most capacity entries, and skip "
                           "those without an ID"};
        },
        &trace_);
}

void Layer::report_no_handle(const Call &call) noexcept
{
    checker_.report(
        Rule::lib_no_handle,
        [&] {
            return Finding{call.str() + arrow(TYNC_OK), "tync_open_camera answered 0 but stored a null handle",
                           "A fault of the library: report it to its maker. Preset the handle to null and check it "
                           "after the open"};
        },
        &trace_);
}

// The layer's observer, called by the next library: a call for a session
// that has ended is reported and not passed on (the client's context may be
// gone); one made inside a client's call is reported and passed on.
void Layer::observe_next(tync_handle, const char *feature, void *context)
{
    const auto *registration = static_cast<const Registration *>(context);
    Layer &self = layer();
    HandleName name;
    name.camera_id = registration->camera_id.c_str();
    name.session = registration->session;
    if (registration->session != self.live_session_.load()) {
        name.kind = HandleName::stale;
        Call call(Operation::observer);
        call.handle(name).text(feature);
        self.checker_.report(
            Rule::lib_event_after_shutdown,
            [&] {
                return Finding{call.str(),
                               "the library called an observer after the tync_shutdown of its session returned; it is "
                               "not passed on, since its context may be gone",
                               "A fault of the library: report it to its maker"};
            },
            &self.trace_);
        return;
    }
    if (client_calls > 0) {
        name.kind = HandleName::open;
        Call call(Operation::observer);
        call.handle(name).text(feature);
        self.checker_.report(
            Rule::lib_event_on_caller_thread,
            [&] {
                return Finding{call.str(),
                               "the library called an observer on the thread of a client's call, inside that call, "
                               "not on a thread of its own",
                               "A fault of the library: report it to its maker. An observer that takes a lock the "
                               "calling thread holds deadlocks"};
            },
            &self.trace_);
    }
    if (self.holding_.load() && self.hold(registration, feature)) {
        return; // made later, on the layer's own thread
    }
    self.pass_on(registration, feature);
}

void Layer::pass_on(const Registration *registration, const char *feature) noexcept
{
    const Recorder::ObserverCall recorded =
        recorder_.observer_begins(registration->recorded, registration->camera_id.c_str(), feature);
    call_observer(&trace_, &checker_, registration->camera_id.c_str(), feature, registration->function,
                  registration->camera, registration->context);
    recorder_.observer_returns(recorded);
}

} // namespace tync_sim
