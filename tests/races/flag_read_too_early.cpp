// The race: the observer sets a flag, and the main thread reads it right
// after AcquisitionStop as if the event had to have come by then. It need
// not have: the library may call the observer at any moment until its
// shutdown returns. Corrected: read the flag once tync_shutdown has
// returned, which is after every event raised has been delivered. Built
// with WAITING instead, it waits for the flag on a condition variable
// before tync_shutdown: no fix, since a library may deliver the event in
// its shutdown, and then the wait never ends.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "race_client.h"

namespace {

std::atomic<bool> seen{false};
std::mutex seen_mutex;
std::condition_variable seen_changed;

void observe(tync_handle, const char *, void *)
{
    const std::lock_guard<std::mutex> lock(seen_mutex);
    seen.store(true);
    seen_changed.notify_all();
}

} // namespace

int main()
{
    tync_handle camera = nullptr;
    if (!start_and_open(&camera)) {
        return 2;
    }
    const bool armed = arm(camera, observe, nullptr);
    tync_run_command(camera, "AcquisitionStart");
    tync_run_command(camera, "AcquisitionStop");
#if defined(WAITING)
    {
        std::unique_lock<std::mutex> lock(seen_mutex);
        seen_changed.wait(lock, [] { return seen.load(); });
    }
    const bool in_time = seen.load();
    tync_shutdown();
#elif !defined(CORRECTED)
    const bool in_time = seen.load();
    tync_shutdown();
#else
    tync_shutdown();
    const bool in_time = seen.load();
#endif
    if (!armed || !in_time) {
        std::fputs("the event had not come\n", stderr);
        return 1;
    }
    return 0;
}
