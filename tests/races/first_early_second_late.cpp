// The race: the client takes its first event's coming before the command
// returned as a sign that events come early, and then reads its count right
// after the second stop as if the second had come too. It fails only when
// the first event comes before its command returns and the second not
// before that read: one order of the two events' points, which a sweep of
// every order finds every time. Corrected: read the count after
// tync_shutdown, whatever came early.
#include <atomic>
#include <cstdio>

#include "race_client.h"

namespace {

std::atomic<int> seen{0};

void observe(tync_handle, const char *, void *)
{
    seen.fetch_add(1);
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
    const bool early = seen.load() == 1;
    tync_run_command(camera, "AcquisitionStop");
    tync_run_command(camera, "AcquisitionStart");
    tync_run_command(camera, "AcquisitionStop");
#ifndef CORRECTED
    const int counted = early ? seen.load() : 2;
    tync_shutdown();
#else
    (void)early;
    tync_shutdown();
    const int counted = seen.load();
#endif
    if (!armed || counted != 2) {
        std::fputs("the second event had not come\n", stderr);
        return 1;
    }
    return 0;
}
