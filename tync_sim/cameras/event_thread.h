// Event thread: a thread on which observers are called (the simulated
// cameras', the replay's, and the layer's for observer calls a schedule held
// back). Posting deliveries queues them and wakes the thread, which makes
// them in the order they were posted; the simulated cameras post an event
// only once it is released (simulated_cameras.h), in the order raised.
#ifndef TYNC_SIM_CAMERAS_EVENT_THREAD_H
#define TYNC_SIM_CAMERAS_EVENT_THREAD_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#ifdef __linux__
#include <semaphore.h>
#endif

#include "tync.h"

namespace tync_sim {

struct Observer {
    tync_observer function;
    void *context;
};

// One raised event: the observers registered when it was raised, to be
// called with the camera and the signalling feature's name.
struct Delivery {
    tync_handle camera;
    const char *feature; // a name from the feature table: lives as long as the library
    std::vector<Observer> observers;
    std::thread::id raised_by; // the thread whose command raised it
    bool released;             // that thread has let it go to the queue
    // Under a schedule: let go at the entry of the raising thread's call of
    // this number (its calls counted from 1; kAtShutdown: only by the
    // shutdown); 0: by its own call.
    std::uint64_t release_at = 0;
    std::uint64_t number = 0; // under a schedule: which of the session's events it is, from 1
    // Under a schedule, for an event put during another thread's call: how
    // many more calls of the other threads are to begin until the one it
    // comes during, which lets it go as it ends (release_at is then
    // kAtShutdown, and the raising thread's own calls never let it go).
    std::uint64_t other_calls = 0;
};

constexpr std::uint64_t kAtShutdown = UINT64_MAX;

// Deliveries made ready before the command that raises them takes effect, so
// that queueing them cannot fail afterwards.
using PreparedDelivery = std::list<Delivery>;

// What a thread that waits in EventThread::stop looks at while it waits:
// the layer's shutdown watch (layer/shutdown_watch.h) is one, set for the
// length of a shutdown, so that the shutting thread itself says what holds
// it up, and no thread of its own is made to watch it.
class StopWatch {
public:
    // Called by the waiting thread, with no lock of the event thread held,
    // first as it begins to wait and then each time the time it returned
    // has come; returns when to look next (time_point::max(): no more).
    virtual std::chrono::steady_clock::time_point look() noexcept = 0;

protected:
    ~StopWatch() = default;
};

class EventThread {
public:
    EventThread();
    EventThread(const EventThread &) = delete;
    EventThread &operator=(const EventThread &) = delete;
    ~EventThread();

    // Throws std::system_error when the thread cannot be made; then nothing
    // runs.
    void start();
    // Queues prepared deliveries, emptying *delivery; cannot fail. When
    // spare is given, moves the deliveries made since into it, to be prepared
    // again without an allocation (their observer lists keep their room).
    void post(PreparedDelivery *delivery, PreparedDelivery *spare = nullptr) noexcept;
    // Delivers what is queued, then ends and joins the thread; while it
    // waits, looks at watch, if any.
    void stop(StopWatch *watch = nullptr);
    // Waits until count deliveries of this thread's run have been made, or
    // the thread has ended, but no longer than bound: false when the bound
    // ended the wait.
    bool wait_delivered(std::uint64_t count, std::chrono::nanoseconds bound);
    // True on the event thread.
    static bool is_current();

private:
    void run();
    // Wakes the thread if it sleeps for want of work; called with the lock
    // held, returns with it let go.
    void wake(std::unique_lock<std::mutex> *lock);
    // On the thread, with the lock held and nothing to do: sleeps until
    // woken, and returns with the lock held again.
    void sleep(std::unique_lock<std::mutex> *lock);
    // Waits until run() has ended, looking at watch meanwhile.
    void wait_ended(std::unique_lock<std::mutex> *lock, StopWatch *watch);

    std::mutex mutex_; // guards queue_, made_, stopping_, sleeping_, ended_, delivered_ and running_
    // The thread sleeps on a semaphore where there is one, posted once the
    // lock is let go: woken, it finds the lock free. A condition variable is
    // signalled with its mutex held (as helgrind and drd expect), and the
    // thread it wakes would wait for that mutex a second time.
#ifdef __linux__
    sem_t sleep_;
#else
    std::condition_variable wake_;
#endif
    bool sleeping_ = false;
    std::condition_variable delivered_one_;
    std::list<Delivery> queue_;
    std::list<Delivery> made_; // deliveries made, kept for post() to hand back (at most kKeptMade)
    bool stopping_ = false;
    bool running_ = false;
    bool ended_ = false;          // run() has returned, or its thread has unwound out of it
    std::uint64_t delivered_ = 0; // deliveries made since start()
    std::thread thread_;
};

} // namespace tync_sim

#endif
