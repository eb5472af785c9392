// Calling a client's observer: every observer call reaches the client from
// the layer's own observer (layer.h), which calls it here, traced and timed.
#ifndef TYNC_SIM_LAYER_OBSERVER_CALLS_H
#define TYNC_SIM_LAYER_OBSERVER_CALLS_H

#include <chrono>

#include "layer/shutdown_watch.h"
#include "tync.h"

namespace tync_sim {

class Checker;
class Trace;

// Calls one client observer: traced, timed (its own calls into the library
// not counted) and reported when slow, with this thread marked as inside an
// observer for the length of the call. Not noexcept, nor is any frame
// between it and an event thread's start: a thread that ends inside the
// observer (pthread_exit, as a Python interpreter that exits ends its other
// threads) unwinds through it. A call the shutdown's watch has reported already
// (running) is not reported again when it returns.
void call_observer(Trace *trace, Checker *checker, const char *camera_id, const char *feature, tync_observer function,
                   tync_handle camera, void *context, const ShutdownWatch::Running &running);

// The library's own, also where only declared: with g++ on ELF each use is an
// offset in this library's thread-local block, not a lookup of a symbol that
// another library could define. (clang would then also want the variables'
// initialisation functions defined, which they do not need.)
#if defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
#define TYNC_SIM_OWN_THREAD_LOCAL __attribute__((visibility("hidden"), tls_model("local-dynamic"))) thread_local
#else
#define TYNC_SIM_OWN_THREAD_LOCAL thread_local
#endif

// What the current thread is doing inside this library, kept together so
// that an entry point finds all of it with one thread-local lookup. Trivial,
// and so zero at each thread's start with no initialisation to run.
struct ThreadCalls {
    // Client calls into this library that the thread is inside, so that an
    // observer called from inside one is caught.
    int client_calls;
    // The innermost of those calls was made from the next library's code
    // (Layer::made_by_next): the library below calling in, on whatever thread.
    bool next_calling;
    // Inside a client's observer, and the time that observer has spent inside
    // library calls so far.
    bool in_observer;
    std::chrono::steady_clock::duration time_in_library;
};
extern TYNC_SIM_OWN_THREAD_LOCAL ThreadCalls thread_calls; // defined in observer_calls.cpp

// This thread's ThreadCalls, for a function to keep through its calls: g++
// would otherwise look it up again after each call it makes.
inline ThreadCalls *this_thread_calls() noexcept
{
    ThreadCalls *me = &thread_calls;
#if defined(__GNUC__)
    __asm__("" : "+r"(me)); // an opaque value: kept, not computed again
#endif
    return me;
}

// True inside a client's observer.
inline bool inside_observer()
{
    return thread_calls.in_observer;
}

// Counts the time an observer spends inside a library call it made, so that
// the observer is not charged for it (waiting for the library's lock, above
// all). A no-op outside observers: one test of the thread's own state.
class LibraryCall {
public:
    explicit LibraryCall(ThreadCalls *thread) noexcept : thread_(thread), timed_(thread->in_observer)
    {
        if (timed_) {
            begun_ = std::chrono::steady_clock::now();
        }
    }
    LibraryCall(const LibraryCall &) = delete;
    LibraryCall &operator=(const LibraryCall &) = delete;
    ~LibraryCall()
    {
        if (timed_) {
            thread_->time_in_library += std::chrono::steady_clock::now() - begun_;
        }
    }

private:
    ThreadCalls *thread_;
    bool timed_;
    std::chrono::steady_clock::time_point begun_;
};

} // namespace tync_sim

#endif
