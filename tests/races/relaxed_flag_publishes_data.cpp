// The race: the observer writes the frame it saw into a plain variable and
// then raises an atomic flag with a relaxed store; the main thread loads the
// flag, relaxed too, and reads the frame when it is up. A relaxed atomic
// orders nothing else: the flag is no race, the frame is. Corrected: the
// flag is stored with release and loaded with acquire, so that what the
// observer wrote before the store is seen after the load.
#include <atomic>
#include <cstdio>

#include "race_client.h"

namespace {

#ifndef CORRECTED
constexpr std::memory_order kStore = std::memory_order_relaxed;
constexpr std::memory_order kLoad = std::memory_order_relaxed;
#else
constexpr std::memory_order kStore = std::memory_order_release;
constexpr std::memory_order kLoad = std::memory_order_acquire;
#endif

int frame = 0; // published by ready
std::atomic<bool> ready{false};

void observe(tync_handle, const char *, void *)
{
    frame = 7;
    ready.store(true, kStore);
}

} // namespace

int main()
{
    int seen = -1;
    const int status = run_around_the_command(observe, [&](tync_handle) {
        if (ready.load(kLoad)) {
            seen = frame;
        }
    });
    std::printf("%d\n", seen);
    return status;
}
