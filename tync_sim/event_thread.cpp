// Event thread: loop until stopped, wait on the condition variable, deliver.
// Observers are called without any lock held, so they may call back
// into the library.
#include "event_thread.h"

#include <string>

#include "checks.h"
#include "trace.h"

namespace tync_sim {

namespace {

// Runs observers on a thread of their own and measures how long each takes. post moves a prepared
// delivery into the queue under the mutex and wakes run, which takes deliveries out one at a time
// and calls their observers with the mutex released. The two thread-local variables link
// call_observer with LibraryCall: one marks the thread as inside an observer, the other gathers
// the time to be taken off that observer's account.
thread_local bool on_event_thread = false;
// Time spent inside library calls by the observer running now.
thread_local std::chrono::steady_clock::duration time_in_library{};

} // namespace

EventThread::LibraryCall::LibraryCall() noexcept : timed_(on_event_thread)
{
    if (timed_) {
        begun_ = std::chrono::steady_clock::now();
    }
}

EventThread::LibraryCall::~LibraryCall()
{
    if (timed_) {
        time_in_library += std::chrono::steady_clock::now() - begun_;
    }
}

void EventThread::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    thread_ = std::thread(&EventThread::run, this);
}

// Splicing relinks the list node without allocating, which is why this cannot fail; the caller's
// list is left empty.
void EventThread::post(PreparedDelivery *delivery) noexcept
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.splice(queue_.end(), *delivery);
    }
    wake_.notify_one();
}

// Must not be called from the event thread, which cannot join itself. Without a running thread the
// join is skipped.
void EventThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool EventThread::is_current()
{
    return on_event_thread;
}

void EventThread::run()
{
    on_event_thread = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The predicate covers a wake-up that came before the wait as well as a spurious one.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Tests the queue rather than stopping_, so a stop request ends the loop only after the
        // backlog is delivered.
        if (queue_.empty()) {
            break; // stopping, and everything raised has been delivered
        }
        PreparedDelivery delivery;
        delivery.splice(delivery.end(), queue_, queue_.begin());
        // An observer may raise further events, and post would deadlock if the mutex were still
        // held here.
        lock.unlock();
        const Delivery &raised = delivery.front();
        for (const Observer &observer : raised.observers) {
            call_observer(trace_, checker_, raised.camera_id, raised.feature, observer.function, raised.camera,
                          observer.context);
        }
        lock.lock();
    }
}

void EventThread::call_observer(Trace *trace, Checker *checker, const char *camera_id, const char *feature,
                                tync_observer function, tync_handle camera, void *context) noexcept
{
    HandleName name;
    name.kind = HandleName::open;
    name.camera_id = camera_id;
    Call call(Operation::observer);
    call.handle(name).text(feature);
    trace->write([&] { return call.str(); });

    // Restores the earlier value afterwards: true on the event thread, but false on another thread
    // that was only borrowed for this call.
    const bool was_inside = on_event_thread;
    on_event_thread = true;
    time_in_library = {};
    const auto begun = std::chrono::steady_clock::now();
    function(camera, feature, context);
    // An observer that took 800 ms, 300 of them inside library calls, is charged 500 ms.
    const auto ran = std::chrono::steady_clock::now() - begun - time_in_library;
    on_event_thread = was_inside;
    const auto budget = checker->observer_budget();
    // A budget of zero turns the check off.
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
