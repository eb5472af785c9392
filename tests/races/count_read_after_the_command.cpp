// The race: the observer adds to a plain counter, and the main thread reads
// it once the command has returned, with nothing that orders the two: a
// data race, whatever the count read. The library may call the observer at
// any moment until its shutdown returns; ThreadSanitizer sees the race in a
// run where the observer is called before the command returns (eager), in
// that run's seed and in its replay. Corrected: read the counter after
// tync_shutdown, which returns after every observer call.
#include <cstdio>

#include "race_client.h"

namespace {

int seen = 0; // written by the observer, read by the main thread

void observe(tync_handle, const char *, void *)
{
    ++seen;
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
#ifndef CORRECTED
    const int counted = seen;
    tync_run_command(camera, "AcquisitionStop");
    tync_shutdown();
#else
    tync_run_command(camera, "AcquisitionStop");
    tync_shutdown();
    const int counted = seen;
#endif
    std::printf("%d\n", counted);
    return armed ? 0 : 2;
}
