// Calling a client's observer, and the time it spends inside library calls.
#include "layer/observer_calls.h"

#include <string>

#include "layer/checks.h"
#include "layer/handles.h"
#include "layer/operations.h"
#include "layer/trace.h"

namespace tync_sim {

namespace {

thread_local bool in_observer = false;
// Time spent inside library calls by the observer running now.
thread_local std::chrono::steady_clock::duration time_in_library{};

} // namespace

LibraryCall::LibraryCall() noexcept : timed_(in_observer)
{
    if (timed_) {
        begun_ = std::chrono::steady_clock::now();
    }
}

LibraryCall::~LibraryCall()
{
    if (timed_) {
        time_in_library += std::chrono::steady_clock::now() - begun_;
    }
}

bool inside_observer()
{
    return in_observer;
}

void call_observer(Trace *trace, Checker *checker, const char *camera_id, const char *feature, tync_observer function,
                   tync_handle camera, void *context)
{
    HandleName name;
    name.kind = HandleName::open;
    name.camera_id = camera_id;
    Call call(Operation::observer);
    call.handle(name).text(feature);
    trace->write([&] { return call.str(); });

    const bool was_inside = in_observer;
    in_observer = true;
    time_in_library = {};
    const auto begun = std::chrono::steady_clock::now();
    function(camera, feature, context);
    const auto ran = std::chrono::steady_clock::now() - begun - time_in_library;
    in_observer = was_inside;
    const auto budget = checker->observer_budget();
    if (budget.count() > 0 && ran > budget) {
        checker->report(
            Rule::slow_observer,
            [&] {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ran).count();
                const auto budget_ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget).count();
                return Finding{call.str(),
                               "the observer ran " + std::to_string(ms) + " ms, over its budget of " +
                                   std::to_string(budget_ms) +
                                   " ms, and held up every later event and the shutdown, which waits for it",
                               "Return from the observer quickly: hand longer work to a thread of your own"};
            },
            trace);
    }
}

} // namespace tync_sim
