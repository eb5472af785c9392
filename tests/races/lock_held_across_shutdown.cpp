// The race: the main thread holds a lock across tync_shutdown that the
// observer also takes. The shutdown waits for the observer, the observer for
// the lock: when the event comes during the shutdown, the process hangs.
// Corrected: let the lock go before tync_shutdown.
#include <cstdio>
#include <mutex>

#include "race_client.h"

namespace {

std::mutex state_lock;
int events = 0;

void observe(tync_handle, const char *, void *)
{
    const std::lock_guard<std::mutex> lock(state_lock);
    ++events;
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
#ifndef CORRECTED
    {
        const std::lock_guard<std::mutex> lock(state_lock);
        std::printf("%d event(s) so far\n", events);
        tync_shutdown();
    }
#else
    {
        const std::lock_guard<std::mutex> lock(state_lock);
        std::printf("%d event(s) so far\n", events);
    }
    tync_shutdown();
#endif
    return armed ? 0 : 1;
}
