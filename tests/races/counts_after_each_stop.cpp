// A one-thread client that reads how many events its observer has seen
// right after each AcquisitionStop, three times, and once more after
// tync_shutdown; it prints the four counts, e.g. "0 1 2 3". Which events
// have come by each stop is the schedule's choice, and under a seed the
// same in every run: the observer runs only inside this thread's calls.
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
    if (!arm(camera, observe, nullptr)) {
        tync_shutdown();
        return 2;
    }
    int counts[4] = {};
    for (int round = 0; round < 3; ++round) {
        tync_run_command(camera, "AcquisitionStart");
        tync_run_command(camera, "AcquisitionStop");
        counts[round] = seen.load();
    }
    tync_shutdown();
    counts[3] = seen.load();
    std::printf("%d %d %d %d\n", counts[0], counts[1], counts[2], counts[3]);
    return counts[3] == 3 ? 0 : 1;
}
