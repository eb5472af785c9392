// The race, one that only ThreadSanitizer shows: the observer adds to a
// plain counter, and a worker thread, started once the command has
// returned, reads it right after a call of its own into the library. The
// library may call the observer during that call, and nothing orders the
// observer's write before the worker's read: under the point during another
// thread's call (other1) the two meet. Corrected: an atomic counter.
#include <cstdint>
#include <thread>

#include "race_client.h"

#ifndef CORRECTED
using Counter = int;
#else
#include <atomic>
using Counter = std::atomic<int>;
#endif

namespace {

Counter events{0};

void observe(tync_handle, const char *, void *)
{
    events += 1;
}

} // namespace

int main()
{
    return run_around_the_command(observe, [](tync_handle) {
        volatile int seen_by_worker = 0; // what a log line of the worker would show
        std::thread worker([&] {
            std::uint32_t found = 0;
            tync_list_cameras(nullptr, 0, &found, sizeof(tync_camera_info));
            seen_by_worker = events;
        });
        worker.join();
    });
}
