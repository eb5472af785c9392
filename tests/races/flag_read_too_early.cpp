// The race: the observer sets a flag, and the main thread reads it right
// after AcquisitionStop as if the event had to have come by then. It need
// not have: the library may call the observer at any moment until its
// shutdown returns. Corrected: read the flag once tync_shutdown has
// returned, which is after every event raised has been delivered.
#include <atomic>
#include <cstdio>

#include "race_client.h"

namespace {

std::atomic<bool> seen{false};

void observe(tync_handle, const char *, void *)
{
    seen.store(true);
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
