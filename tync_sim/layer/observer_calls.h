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

// True inside a client's observer.
bool inside_observer();

// Counts the time an observer spends inside a library call it made, so that
// the observer is not charged for it (waiting for the library's lock, above
// all). A no-op outside observers.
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

} // namespace tync_sim

#endif
