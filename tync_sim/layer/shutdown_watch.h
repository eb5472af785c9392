// Watching a shutdown that waits for an observer: the observer call running
// now (the layer's observer calls are made one at a time), and what the
// shutdown has waited for, reported once when it has waited longer than the
// observer budget. A shutdown that waits forever (an observer that needs what
// the shutting thread holds, such as Python's interpreter lock when the
// library is loaded with ctypes.PyDLL) is then said, not silent.
//
// The shutting thread watches itself: in front of the simulated cameras or
// their replay, it waits for an event thread of this library
// (cameras/event_thread.h), with a timed wait that looks at this watch. In
// front of another library it waits inside that library's shutdown, where it
// cannot look: then a thread of the layer's own watches, made only when an
// observer call may run during the shutdown. The shutting thread makes it as
// the shutdown begins when an observer is registered (a thread of the library
// below that made it would first set up an allocator arena of its own), and
// an observer call that begins during the shutdown makes it when nothing was.
#ifndef TYNC_SIM_LAYER_SHUTDOWN_WATCH_H
#define TYNC_SIM_LAYER_SHUTDOWN_WATCH_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cameras/event_thread.h"
#include "layer/dispatch.h"

namespace tync_sim {

class Checker;
class Trace;

class ShutdownWatch : private StopWatch {
public:
    // The observer call running now, from its beginning to its return. Takes
    // no lock unless a shutdown is being watched.
    class Running {
    public:
        Running(ShutdownWatch *watch, const char *camera_id, const char *feature);
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;
        ~Running();
        // True once the watch has reported this call: its return then makes
        // no second report.
        bool reported() const { return reported_.load(); }

    private:
        friend class ShutdownWatch;
        ShutdownWatch *watch_;
        Running *outer_; // the call this one runs inside, on the same thread, or null
        const char *camera_id_;
        const char *feature_;
        std::chrono::steady_clock::time_point begun_;
        std::atomic<bool> reported_{false};
    };

    ShutdownWatch() = default;
    ShutdownWatch(const ShutdownWatch &) = delete;
    ShutdownWatch &operator=(const ShutdownWatch &) = delete;
    ~ShutdownWatch() = default;

    // Starts watching, when the budget is not zero. looking: the built-in
    // library below (the simulated cameras, or their replay) whose event
    // thread the shutdown waits for, looking at the watch as it waits; null
    // for another library. observed: an observer is registered, which the
    // library below may call during its shutdown.
    void start(std::chrono::nanoseconds budget, Checker *checker, Trace *trace, LibraryBelow *looking,
               bool observed) noexcept;
    // Ends the watch, and joins its thread if one was made.
    void stop() noexcept;

private:
    std::chrono::steady_clock::time_point look() noexcept override;
    // Reports the call running now if it has run a whole budget; returns
    // when to look again. Called with the mutex held, which it may let go.
    std::chrono::steady_clock::time_point look_locked(std::unique_lock<std::mutex> *lock);
    // Makes the watching thread, if the shutdown wants one and has none.
    void start_thread() noexcept;
    void watch();

    // Whether a shutdown is being watched; read without the mutex by every
    // observer call's end.
    std::atomic<bool> watching_{false};
    // The observer call running now, or null; written by the thread making
    // observer calls, read under the mutex.
    std::atomic<Running *> running_{nullptr};

    std::mutex mutex_; // guards everything below, and what a look reads of running_
    std::condition_variable changed_;
    bool needs_thread_ = false; // nobody waiting looks: a thread of its own must
    bool reported_ = false;     // said once per shutdown
    std::chrono::nanoseconds budget_{};
    std::chrono::steady_clock::time_point began_;
    Checker *checker_ = nullptr;
    Trace *trace_ = nullptr;
    LibraryBelow *looking_ = nullptr; // the library below looking at the watch, until stop
    std::thread thread_;
};

} // namespace tync_sim

#endif
