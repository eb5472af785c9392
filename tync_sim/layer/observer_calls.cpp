// Calling a client's observer, and the time it spends inside library calls.
#include "layer/observer_calls.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#ifdef __linux__
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

#include "calls/operations.h"
#include "layer/checks.h"
#include "layer/handles.h"
#include "layer/trace.h"

namespace tync_sim {

namespace {

#ifdef __linux__
// The time this thread has spent waiting on a run queue, ready but kept
// from a core by a busy machine, from the kernel's schedstat; 0 when the
// kernel does not say. The file is opened once per thread that calls
// observers, and closed when that thread ends, by a thread key's destructor:
// a thread_local with a destructor of its own would need memory that glibc
// ends the process for when it is short.
thread_local int stat_fd = -1; // -1: not opened yet; -2: cannot be
char thread_key_marker;

void close_stat(void *)
{
    if (stat_fd >= 0) {
        close(stat_fd);
        stat_fd = -1;
    }
}

int stat_file()
{
    static pthread_key_t key;
    static const bool keyed = pthread_key_create(&key, close_stat) == 0;
    if (stat_fd != -1 || !keyed) {
        return keyed ? stat_fd : -2;
    }
    if (pthread_setspecific(key, &thread_key_marker) != 0) {
        return -2; // it could not be closed: not opened
    }
    stat_fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    stat_fd = stat_fd >= 0 ? stat_fd : -2;
    return stat_fd;
}

std::chrono::nanoseconds run_queue_wait()
{
    const int fd = stat_file();
    if (fd < 0) {
        return std::chrono::nanoseconds();
    }
    char text[96];
    const ssize_t length = pread(fd, text, sizeof text - 1, 0);
    if (length <= 0) {
        return std::chrono::nanoseconds();
    }
    text[length] = '\0';
    // "<time on a core> <time waiting for one> <slices>", in nanoseconds.
    char *rest = nullptr;
    std::strtoull(text, &rest, 10);
    const unsigned long long waited = std::strtoull(rest, nullptr, 10);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(waited));
}
#else
std::chrono::nanoseconds run_queue_wait()
{
    return std::chrono::nanoseconds(); // not known here: the observer is charged for it
}
#endif

thread_local bool in_observer = false;
// Time spent inside library calls by the observer running now.
thread_local std::chrono::steady_clock::duration time_in_library{};

} // namespace

LibraryCall::LibraryCall() noexcept : timed_(in_observer)
{
    if (timed_) {
        begun_ = std::chrono::steady_clock::now();
    }
}

LibraryCall::~LibraryCall()
{
    if (timed_) {
        time_in_library += std::chrono::steady_clock::now() - begun_;
    }
}

bool inside_observer()
{
    return in_observer;
}

void call_observer(Trace *trace, Checker *checker, const char *camera_id, const char *feature, tync_observer function,
                   tync_handle camera, void *context, const ShutdownWatch::Running &running)
{
    HandleName name;
    name.kind = HandleName::open;
    name.camera_id = camera_id;
    Call call(Operation::observer);
    call.handle(name).text(feature);
    trace->write([&] { return call.str(); });

    const bool was_inside = in_observer;
    in_observer = true;
    time_in_library = {};
    const auto budget = checker->observer_budget();
    const auto waited_before = budget.count() > 0 ? run_queue_wait() : std::chrono::nanoseconds();
    const auto begun = std::chrono::steady_clock::now();
    function(camera, feature, context);
    // Neither the time inside library calls, nor the time a busy machine
    // kept this thread from a core, is the observer's.
    auto ran = std::chrono::steady_clock::now() - begun - time_in_library;
    if (budget.count() > 0 && ran > budget) {
        ran -= run_queue_wait() - waited_before;
    }
    in_observer = was_inside;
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
