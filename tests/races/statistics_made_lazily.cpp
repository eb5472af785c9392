// The race: statistics made on first use, by whichever thread needs them
// first: the observer, to count an event, or the main thread, to show them
// once the command has returned. "If not made yet, make it" on two threads
// at once is a data race on the pointer, and can make two objects, one of
// which loses its counts. Corrected: made once, with std::call_once, and
// counted in an atomic.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "race_client.h"

namespace {

struct Statistics {
    std::atomic<int> events{0};
};

Statistics *statistics = nullptr;
#ifdef CORRECTED
std::once_flag made;
#endif

Statistics &the_statistics()
{
#ifndef CORRECTED
    if (statistics == nullptr) {
        statistics = new Statistics;
    }
#else
    std::call_once(made, [] { statistics = new Statistics; });
#endif
    return *statistics;
}

void observe(tync_handle, const char *, void *)
{
    the_statistics().events.fetch_add(1);
}

} // namespace

int main()
{
    int counted = 0;
    const int status = run_around_the_command(observe, [&](tync_handle) { counted = the_statistics().events.load(); });
    std::printf("%d\n", counted);
    delete statistics;
    return status;
}
