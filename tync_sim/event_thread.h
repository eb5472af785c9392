// Event thread: the library's own thread, on which observers are called.
// Raising an event queues it and wakes the thread; the thread delivers events
// in the order they were raised.
#ifndef TYNC_SIM_EVENT_THREAD_H
#define TYNC_SIM_EVENT_THREAD_H

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "tync.h"

namespace tync_sim {

struct Observer {
    tync_observer function;
    void *context;
};

// One raised event: the observers registered when it was raised, to be
// called with the camera and the signalling feature's name. camera_id lives
// until the shutdown has stopped this thread.
struct Delivery {
    tync_handle camera;
    const char *camera_id;
    const char *feature;
    std::vector<Observer> observers;
};

// A delivery made ready before the command that raises it takes effect, so
// that queueing it cannot fail afterwards.
using PreparedDelivery = std::list<Delivery>;

class Checker;
class Trace;

class EventThread {
public:
    // Observer calls are traced to trace, and one that runs longer than the
    // checker's budget is reported to it.
    EventThread(Trace *trace, Checker *checker) : trace_(trace), checker_(checker) {}

    // Throws std::system_error when the thread cannot be made; then nothing
    // runs.
    void start();
    // Queues one prepared delivery (a list of one); cannot fail.
    void post(PreparedDelivery *delivery) noexcept;
    // Delivers what is queued, then ends and joins the thread.
    void stop();
    // True inside an observer: on the event thread itself, or inside an
    // observer call that a next library made.
    static bool is_current();

    // Calls one client observer as the event thread does: traced, timed (its
    // own calls into the library not counted) and reported when slow, with
    // this thread marked as inside an observer for the length of the call.
    static void call_observer(Trace *trace, Checker *checker, const char *camera_id, const char *feature,
                              tync_observer function, tync_handle camera, void *context) noexcept;

    // Counts the time the event thread spends inside a library call that an
    // observer made, so that the observer is not charged for it (waiting
    // for the library's lock, above all). A no-op on other threads.
    class LibraryCall {
    public:
        LibraryCall() noexcept;
        LibraryCall(const LibraryCall &) = delete;
        LibraryCall &operator=(const LibraryCall &) = delete;
        ~LibraryCall();

    private:
        bool timed_;
        std::chrono::steady_clock::time_point begun_;
    };

private:
    void run();

    Trace *trace_;
    Checker *checker_;
    std::mutex mutex_; // guards queue_ and stopping_
    std::condition_variable wake_;
    std::list<Delivery> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tync_sim

#endif
