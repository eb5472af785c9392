// Event thread: loop until stopped, wait on the condition variable, deliver.
// Observers are called without any lock held, so they may call back
// into the library.
#include "event_thread.h"

#include <chrono>

#include "checks.h"
#include "trace.h"

namespace tync_sim {

namespace {

thread_local bool on_event_thread = false;

} // namespace

void EventThread::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    thread_ = std::thread(&EventThread::run, this);
}

void EventThread::post(Delivery delivery)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(delivery));
    }
    wake_.notify_one();
}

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
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            break; // stopping, and everything raised has been delivered
        }
        Delivery delivery = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        for (const Observer &observer : delivery.observers) {
            call(delivery, observer);
        }
        lock.lock();
    }
}

void EventThread::call(const Delivery &delivery, const Observer &observer)
{
    Call call("observer");
    call.handle(delivery.camera, delivery.camera_id, Sessions()).text(delivery.feature);
    if (trace_->on()) {
        trace_->write(call.str());
    }
    const auto begun = std::chrono::steady_clock::now();
    observer.function(delivery.camera, delivery.feature, observer.context);
    const auto ran = std::chrono::steady_clock::now() - begun;
    if (ran > checker_->observer_budget()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ran).count();
        const auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(checker_->observer_budget()).count();
        checker_->report(Rule::slow_observer, call.str(),
                         "the observer ran " + std::to_string(ms) + " ms, over its budget of " +
                             std::to_string(budget) +
                             " ms, and held up every later event and the shutdown, which waits for it",
                         "Return from the observer quickly: hand longer work to a thread of your own", trace_);
    }
}

} // namespace tync_sim
