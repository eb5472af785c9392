// Watching a shutdown that waits for an observer.
#include "layer/shutdown_watch.h"

#include <exception>

#include "calls/operations.h"
#include "layer/checks.h"
#include "layer/handles.h"
#include "layer/trace.h"

namespace tync_sim {

ShutdownWatch::Running::Running(ShutdownWatch *watch, const char *camera_id, const char *feature)
    : watch_(watch), outer_(nullptr), camera_id_(camera_id), feature_(feature), begun_(std::chrono::steady_clock::now())
{
    // An observer's call back into the library may make another observer
    // call on the same thread: the outer one is running again after it.
    const std::lock_guard<std::mutex> lock(watch_->mutex_);
    outer_ = watch_->running_;
    watch_->running_ = this;
}

ShutdownWatch::Running::~Running()
{
    const std::lock_guard<std::mutex> lock(watch_->mutex_);
    watch_->running_ = outer_;
}

bool ShutdownWatch::Running::reported() const
{
    const std::lock_guard<std::mutex> lock(watch_->mutex_);
    return reported_;
}

void ShutdownWatch::start(std::chrono::nanoseconds budget, Checker *checker, Trace *trace) noexcept
{
    if (budget.count() <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    budget_ = budget;
    checker_ = checker;
    trace_ = trace;
    watching_ = true;
    try {
        thread_ = std::thread(&ShutdownWatch::watch, this);
    } catch (const std::exception &) {
        watching_ = false; // no thread, or no memory for one
    }
}

void ShutdownWatch::stop() noexcept
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        watching_ = false;
        changed_.notify_all(); // under the lock: signalled as thread checkers expect
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Waits out one budget at a time; a timed wait, since what it reports is
// the time the shutdown has waited.
void ShutdownWatch::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto began = std::chrono::steady_clock::now();
    while (watching_) {
        if (changed_.wait_for(lock, budget_, [this] { return !watching_; })) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (running_ == nullptr || now - running_->begun_ < budget_) {
            continue; // no observer call has held the shutdown up for a whole budget yet
        }
        running_->reported_ = true;
        HandleName name;
        name.kind = HandleName::open;
        name.camera_id = running_->camera_id_;
        Call call(Operation::observer);
        call.handle(name).text(running_->feature_);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - began).count();
        const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(now - running_->begun_).count();
        Checker *checker = checker_;
        Trace *trace = trace_;
        lock.unlock();
        checker->report(
            Rule::slow_observer,
            [&] {
                return Finding{call.str(),
                               "tync_shutdown has waited " + std::to_string(waited) +
                                   " ms, and this observer call has "
                                   "run " +
                                   std::to_string(ran) +
                                   " ms without returning; the shutdown waits for "
                                   "it. If the thread that called tync_shutdown holds what the observer needs (a "
                                   "lock of yours, or Python's interpreter lock when the library is loaded with "
                                   "ctypes.PyDLL), neither can go on: let go of it before calling tync_shutdown (from "
                                   "Python, load the library with ctypes.CDLL, which lets go of the interpreter's "
                                   "lock during each call)"};
            },
            trace);
        lock.lock();
        changed_.wait(lock, [this] { return !watching_; }); // said once: the shutdown goes on waiting
        return;
    }
}

} // namespace tync_sim
