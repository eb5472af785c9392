// Watching a shutdown that waits for an observer: the observer call running
// now (the layer's observer calls are made one at a time), and a thread of
// the layer's own, made for the length of each tync_shutdown, that reports
// once what the shutdown has waited for when it has waited longer than the
// observer budget. A shutdown that waits forever (an observer that needs what
// the shutting thread holds, such as Python's interpreter lock when the
// library is loaded with ctypes.PyDLL) is then said, not silent.
#ifndef TYNC_SIM_LAYER_SHUTDOWN_WATCH_H
#define TYNC_SIM_LAYER_SHUTDOWN_WATCH_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tync_sim {

class Checker;
class Trace;

class ShutdownWatch {
public:
    // The observer call running now, from its beginning to its return.
    class Running {
    public:
        Running(ShutdownWatch *watch, const char *camera_id, const char *feature);
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;
        ~Running();
        // True once the watch has reported this call: its return then makes
        // no second report.
        bool reported() const;

    private:
        friend class ShutdownWatch;
        ShutdownWatch *watch_;
        Running *outer_; // the call this one runs inside, on the same thread, or null
        const char *camera_id_;
        const char *feature_;
        std::chrono::steady_clock::time_point begun_;
        bool reported_ = false; // under the watch's mutex
    };

    // Starts watching, when the budget is not zero; a thread that cannot be
    // made leaves the shutdown unwatched.
    void start(std::chrono::nanoseconds budget, Checker *checker, Trace *trace) noexcept;
    // Ends the watch and joins its thread.
    void stop() noexcept;

private:
    void watch();

    mutable std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    bool watching_ = false;
    std::chrono::nanoseconds budget_{};
    Checker *checker_ = nullptr;
    Trace *trace_ = nullptr;
    Running *running_ = nullptr; // the observer call running now, or null
    std::thread thread_;
};

} // namespace tync_sim

#endif
