// The race: events go to a sink held by a std::shared_ptr, and the main
// thread swaps in a new sink between two acquisitions while the observer
// copies the pointer to use it. A shared_ptr's count is thread-safe, but
// the shared_ptr object itself is not: copying it on one thread while it is
// assigned on another is a data race. Corrected: the pointer is loaded and
// stored with std::atomic_load and std::atomic_store.
#include <atomic>
#include <cstdio>
#include <memory>

#include "race_client.h"

namespace {

struct Sink {
    std::atomic<int> events{0};
};

std::shared_ptr<Sink> sink = std::make_shared<Sink>();

std::shared_ptr<Sink> current_sink()
{
#ifndef CORRECTED
    return sink;
#else
    return std::atomic_load(&sink);
#endif
}

void swap_sink(std::shared_ptr<Sink> next)
{
#ifndef CORRECTED
    sink = std::move(next);
#else
    std::atomic_store(&sink, std::move(next));
#endif
}

void observe(tync_handle, const char *, void *)
{
    current_sink()->events.fetch_add(1);
}

} // namespace

int main()
{
    const std::shared_ptr<Sink> first = current_sink();
    const int status = run_around_the_command(observe, [](tync_handle) { swap_sink(std::make_shared<Sink>()); });
    std::printf("%d %d\n", first->events.load(), current_sink()->events.load());
    return status;
}
