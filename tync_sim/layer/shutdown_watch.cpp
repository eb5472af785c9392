// Watching a shutdown that waits for an observer.
#include "layer/shutdown_watch.h"

#include <algorithm>
#include <exception>
#include <string>

#include "calls/operations.h"
#include "layer/checks.h"
#include "layer/handles.h"
#include "layer/trace.h"

// A running call is handed to the thread that looks through an atomic, which
// valgrind's helgrind does not follow: it is told of the hand-over, so that
// a client checked under it sees no finding of the library's. Without
// valgrind's headers these say nothing.
#if defined(__has_include)
#if __has_include(<valgrind/helgrind.h>)
#include <valgrind/helgrind.h>
#define TYNC_SIM_HANDED_OVER(address) ANNOTATE_HAPPENS_BEFORE(address)
#define TYNC_SIM_TAKEN_OVER(address) ANNOTATE_HAPPENS_AFTER(address)
#endif
#endif
#ifndef TYNC_SIM_HANDED_OVER
#define TYNC_SIM_HANDED_OVER(address) static_cast<void>(address)
#define TYNC_SIM_TAKEN_OVER(address) static_cast<void>(address)
#endif

namespace tync_sim {

namespace {

constexpr auto kNever = std::chrono::steady_clock::time_point::max();

} // namespace

// An observer's call back into the library may make another observer call
// on the same thread: the outer one is running again after it. Observer
// calls are made one at a time, so only one thread writes running_ at once.
ShutdownWatch::Running::Running(ShutdownWatch *watch, const char *camera_id, const char *feature)
    : watch_(watch), outer_(watch->running_.load()), camera_id_(camera_id), feature_(feature),
      begun_(std::chrono::steady_clock::now())
{
    TYNC_SIM_HANDED_OVER(this);
    watch_->running_.store(this);
    if (watch_->watching_.load()) {
        watch_->start_thread(); // a call that begins during a shutdown nobody waiting looks at
    }
}

// A look reads the running call under the mutex: one that may have seen
// this call is waited out before the call's memory goes. Both atomics are
// sequentially consistent, so either the look finds the outer call, or this
// sees the watch on.
ShutdownWatch::Running::~Running()
{
    watch_->running_.store(outer_);
    if (watch_->watching_.load()) {
        const std::lock_guard<std::mutex> looked(watch_->mutex_);
    }
}

void ShutdownWatch::start(std::chrono::nanoseconds budget, Checker *checker, Trace *trace, LibraryBelow *looking,
                          bool observed) noexcept
{
    if (budget.count() <= 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        budget_ = budget;
        began_ = std::chrono::steady_clock::now();
        checker_ = checker;
        trace_ = trace;
        reported_ = false;
        needs_thread_ = looking == nullptr;
        watching_.store(true);
    }
    if (looking != nullptr) {
        looking_ = looking;
        looking->watch_stops(this);
    } else if (observed || running_.load() != nullptr) {
        start_thread(); // a call that was running when the shutdown began, or one that may begin
    }
}

void ShutdownWatch::stop() noexcept
{
    if (looking_ != nullptr) {
        looking_->watch_stops(nullptr);
        looking_ = nullptr;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        watching_.store(false);
        changed_.notify_all(); // under the lock: signalled as thread checkers expect
    }
    // No thread is made once the watch is off.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::chrono::steady_clock::time_point ShutdownWatch::look() noexcept
{
    std::unique_lock<std::mutex> lock(mutex_);
    return look_locked(&lock);
}

void ShutdownWatch::start_thread() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!needs_thread_ || !watching_.load() || thread_.joinable()) {
        return;
    }
    try {
        thread_ = std::thread(&ShutdownWatch::watch, this);
    } catch (const std::exception &) {
        needs_thread_ = false; // no thread, or no memory for one: the shutdown goes unwatched
    }
}

std::chrono::steady_clock::time_point ShutdownWatch::look_locked(std::unique_lock<std::mutex> *lock)
{
    if (!watching_.load() || reported_) {
        return kNever;
    }
    const auto now = std::chrono::steady_clock::now();
    Running *running = running_.load();
    if (running == nullptr) {
        return now + budget_; // a call may begin later in the shutdown
    }
    TYNC_SIM_TAKEN_OVER(running);
    // What the shutdown has waited for this call: an observer that had run
    // long before it began, in a call into the library that another
    // thread's long listing held up, say, may be about to return.
    const auto waiting_since = std::max(running->begun_, began_);
    if (now - waiting_since < budget_) {
        return waiting_since + budget_;
    }
    // Said once: the shutdown goes on waiting.
    reported_ = true;
    running->reported_.store(true);
    HandleName name;
    name.kind = HandleName::open;
    name.camera_id = running->camera_id_;
    Call call(Operation::observer);
    call.handle(name).text(running->feature_);
    const std::string where = call.str();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - began_).count();
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(now - running->begun_).count();
    Checker *checker = checker_;
    Trace *trace = trace_;
    lock->unlock();
    checker->report(
        Rule::slow_observer,
        [&] {
            return Finding{where, "tync_shutdown has waited " + std::to_string(waited) +
                                      " ms, and this observer call has run " + std::to_string(ran) +
                                      " ms without returning; the shutdown waits for it. If the thread that called "
                                      "tync_shutdown holds what the observer needs (a lock of yours, or Python's "
                                      "interpreter lock when the library is loaded with ctypes.PyDLL), neither can "
                                      "go on: let go of it before calling tync_shutdown (from Python, load the "
                                      "library with ctypes.CDLL, which lets go of the interpreter's lock during each "
                                      "call)"};
        },
        trace);
    lock->lock();
    return kNever;
}

// In front of another library: waits out one budget at a time, with a timed
// wait, since what it reports is the time the shutdown has waited.
void ShutdownWatch::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto next = look_locked(&lock); next != kNever && watching_.load(); next = look_locked(&lock)) {
        changed_.wait_until(lock, next, [this] { return !watching_.load(); });
    }
    changed_.wait(lock, [this] { return !watching_.load(); });
}

} // namespace tync_sim
