// Event thread: loop until stopped, sleep until woken, deliver. Observers
// are called without any lock held, so they may call back into the library.
// Condition variables are signalled with their mutex held, as helgrind and
// drd expect: a client checked with them sees only its own findings.
#include "cameras/event_thread.h"

#include <cerrno>

#include "schedule/unseen_wait.h"

namespace tync_sim {

namespace {

thread_local bool on_event_thread = false;
// Deliveries made that the event thread keeps for a poster that takes them
// back; one that never does leaves no more than these.
constexpr std::size_t kKeptMade = 8;

} // namespace

EventThread::EventThread()
{
#ifdef __linux__
    sem_init(&sleep_, 0, 0); // cannot fail: private to the process, starting at 0
#endif
}

EventThread::~EventThread()
{
#ifdef __linux__
    sem_destroy(&sleep_);
#endif
}

void EventThread::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    ended_ = false;
    delivered_ = 0;
    thread_ = std::thread(&EventThread::run, this);
    running_ = true;
}

bool EventThread::wait_delivered(std::uint64_t count, std::chrono::nanoseconds bound)
{
    [[maybe_unused]] const UnseenWait unseen;
    std::unique_lock<std::mutex> lock(mutex_);
    return delivered_one_.wait_for(lock, bound, [&] { return delivered_ >= count || !running_; });
}

void EventThread::post(PreparedDelivery *delivery, PreparedDelivery *spare) noexcept
{
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.splice(queue_.end(), *delivery);
    if (spare != nullptr) {
        spare->splice(spare->end(), made_);
    }
    wake(&lock);
}

// A sleeping thread is woken once: it looks at the queue before it sleeps
// again, so a wake-up is never lost, and the semaphore never counts above 1.
void EventThread::wake(std::unique_lock<std::mutex> *lock)
{
    const bool sleeping = sleeping_;
    sleeping_ = false;
#ifdef __linux__
    lock->unlock();
    if (sleeping) {
        sem_post(&sleep_);
    }
#else
    if (sleeping) {
        wake_.notify_one();
    }
    lock->unlock();
#endif
}

void EventThread::sleep(std::unique_lock<std::mutex> *lock)
{
    sleeping_ = true;
#ifdef __linux__
    lock->unlock();
    while (sem_wait(&sleep_) != 0 && errno == EINTR) {
    }
    lock->lock();
#else
    wake_.wait(*lock, [this] { return !sleeping_; });
#endif
}

void EventThread::stop(StopWatch *watch)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        wake(&lock);
        lock.lock();
        if (thread_.joinable()) {
            wait_ended(&lock, watch);
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    delivered_one_.notify_all();
}

// A timed wait only while the watch wants to look again: what it reports is
// how long this wait has taken. The thread's end is what is waited for.
void EventThread::wait_ended(std::unique_lock<std::mutex> *lock, StopWatch *watch)
{
    if (watch != nullptr && !ended_) {
        lock->unlock();
        auto next = watch->look();
        lock->lock();
        while (next != std::chrono::steady_clock::time_point::max() &&
               !delivered_one_.wait_until(*lock, next, [this] { return ended_; })) {
            lock->unlock();
            next = watch->look();
            lock->lock();
        }
    }
    delivered_one_.wait(*lock, [this] { return ended_; });
}

bool EventThread::is_current()
{
    return on_event_thread;
}

void EventThread::run()
{
    on_event_thread = true;
    // Says the thread has ended also when it unwinds out of an observer
    // (pthread_exit), so that a stop does not wait for it forever.
    struct Ends {
        EventThread *thread;
        Ends(const Ends &) = delete;
        Ends &operator=(const Ends &) = delete;
        ~Ends()
        {
            const std::lock_guard<std::mutex> lock(thread->mutex_);
            thread->ended_ = true;
            thread->delivered_one_.notify_all();
        }
    } const ends{this};
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!stopping_ && queue_.empty()) {
            sleep(&lock);
        }
        if (queue_.empty()) {
            break; // stopping, and everything raised has been delivered
        }
        PreparedDelivery delivery;
        delivery.splice(delivery.end(), queue_, queue_.begin());
        lock.unlock();
        const Delivery &raised = delivery.front();
        for (const Observer &observer : raised.observers) {
            observer.function(raised.camera, raised.feature, observer.context);
        }
        lock.lock();
        if (made_.size() < kKeptMade) {
            made_.splice(made_.end(), delivery); // freed otherwise
        }
        ++delivered_;
        delivered_one_.notify_all();
    }
}

} // namespace tync_sim
