// The race: the observer's context is freed once the acquisition is over,
// before tync_shutdown, while an event may still be on its way to the
// observer, which then writes to freed memory. Only a sanitizer's build sees
// it. Corrected: free the context after tync_shutdown has returned.
#include <cstdio>

#include "race_client.h"

namespace {

struct Counter {
    int events = 0;
};

void observe(tync_handle, const char *, void *context)
{
    ++static_cast<Counter *>(context)->events;
}

} // namespace

int main()
{
    tync_handle camera = nullptr;
    if (!start_and_open(&camera)) {
        return 2;
    }
    auto *counter = new Counter;
    const bool armed = arm(camera, observe, counter);
    tync_run_command(camera, "AcquisitionStart");
    tync_run_command(camera, "AcquisitionStop");
#ifndef CORRECTED
    delete counter;
    tync_shutdown();
#else
    tync_shutdown();
    std::printf("%d event(s)\n", counter->events);
    delete counter;
#endif
    return armed ? 0 : 1;
}
