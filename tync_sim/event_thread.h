// Event thread: the library's own thread, on which observers are called.
// Raising an event queues it and wakes the thread; the thread delivers events
// in the order they were raised.
#ifndef TYNC_SIM_EVENT_THREAD_H
#define TYNC_SIM_EVENT_THREAD_H

#include <condition_variable>
#include <deque>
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

class Checker;
class Trace;

class EventThread {
public:
    // Observer calls are traced to trace, and one that runs longer than the
    // checker's budget is reported to it.
    EventThread(Trace *trace, Checker *checker) : trace_(trace), checker_(checker) {}

    void start();
    void post(Delivery delivery);
    // Delivers what is queued, then ends and joins the thread.
    void stop();
    // True on the event thread itself, i.e. inside an observer.
    static bool is_current();

private:
    void run();
    void call(const Delivery &delivery, const Observer &observer);

    Trace *trace_;
    Checker *checker_;
    std::mutex mutex_; // guards queue_ and stopping_
    std::condition_variable wake_;
    std::deque<Delivery> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tync_sim

#endif
