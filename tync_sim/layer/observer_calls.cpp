// Calling a client's observer, and the time it spends inside library calls.
#include "layer/observer_calls.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

#include "calls/operations.h"
#include "layer/checks.h"
#include "layer/handles.h"
#include "layer/trace.h"

namespace tync_sim {

namespace {

// The time this thread has spent waiting on a run queue, ready but kept
// from a core by a busy machine, from the kernel's schedstat; false when the
// kernel does not say. Read only around an observer call that ran over its
// budget, so the file is opened and closed each time: a correct run never
// reads it.
#ifdef __linux__
bool run_queue_wait(std::chrono::nanoseconds *waited)
{
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[96];
    const ssize_t length = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (length <= 0) {
        return false;
    }
    text[length] = '\0';
    // "<time on a core> <time waiting for one> <slices>", in nanoseconds.
    char *rest = nullptr;
    std::strtoull(text, &rest, 10);
    *waited = std::chrono::nanoseconds(static_cast<std::int64_t>(std::strtoull(rest, nullptr, 10)));
    return true;
}
#else
bool run_queue_wait(std::chrono::nanoseconds *)
{
    return false; // not known here: the observer is charged for it
}
#endif

// What this thread knows of its run-queue wait. The kernel counts it from
// zero when the thread begins, so before any read it is known to be 0 at the
// thread's start. A call that runs over its budget takes back all the wait
// since the last figure known: never less than its own, so a busy machine
// never makes a slow observer of a correct one; the wait before the call
// may hide one call's overrun, once, on this thread. From then on the thread
// reads the figure before every call, and takes back exactly its own.
struct RunQueue {
    std::chrono::nanoseconds known{};
    bool read_every_call = false;
};
thread_local RunQueue run_queue;

} // namespace

TYNC_SIM_OWN_THREAD_LOCAL ThreadCalls thread_calls;

void call_observer(Trace *trace, Checker *checker, const char *camera_id, const char *feature, tync_observer function,
                   tync_handle camera, void *context, const ShutdownWatch::Running &running)
{
    HandleName name;
    name.kind = HandleName::open;
    name.camera_id = camera_id;
    Call call(Operation::observer);
    call.handle(name).text(feature);
    trace->write([&] { return call.str(); });

    ThreadCalls &me = thread_calls;
    const bool was_inside = me.in_observer;
    me.in_observer = true;
    me.time_in_library = {};
    const auto budget = checker->observer_budget();
    if (budget.count() > 0 && run_queue.read_every_call && !run_queue_wait(&run_queue.known)) {
        run_queue.read_every_call = false;
    }
    const std::chrono::nanoseconds known_before = run_queue.known; // an observer call inside this one moves it on
    const auto begun = std::chrono::steady_clock::now();
    function(camera, feature, context);
    // Neither the time inside library calls, nor the time a busy machine
    // kept this thread from a core, is the observer's.
    auto ran = std::chrono::steady_clock::now() - begun - me.time_in_library;
    std::chrono::nanoseconds waited{};
    if (budget.count() > 0 && ran > budget && run_queue_wait(&waited)) {
        ran -= waited - known_before;
        run_queue.known = waited;
        run_queue.read_every_call = true;
    }
    me.in_observer = was_inside;
    if (budget.count() > 0 && ran > budget && !running.reported()) {
        checker->report(
            Rule::slow_observer,
            [&] {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ran).count();
                const auto budget_ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget).count();
                return Finding{call.str(),
                               "the observer ran " + std::to_string(ms) + " ms, over its budget of " +
                                   std::to_string(budget_ms) +
                                   " ms, and held up every later event and the shutdown, which waits for it; hand "
                                   "longer work to a thread of your own"};
            },
            trace);
    }
}

} // namespace tync_sim
