// The race: the observer takes a mutex to add to its counter, but the main
// thread reads the counter without it. A lock orders only the threads that
// take it: the read is a data race with the observer's write. Corrected:
// the main thread takes the same mutex to read.
#include <cstdio>
#include <mutex>

#include "race_client.h"

namespace {

std::mutex seen_mutex;
int seen = 0; // guarded by seen_mutex, where it is taken

void observe(tync_handle, const char *, void *)
{
    const std::lock_guard<std::mutex> lock(seen_mutex);
    ++seen;
}

int read_seen()
{
#ifdef CORRECTED
    const std::lock_guard<std::mutex> lock(seen_mutex);
#endif
    return seen;
}

} // namespace

int main()
{
    int counted = 0;
    const int status = run_around_the_command(observe, [&](tync_handle) { counted = read_seen(); });
    std::printf("%d\n", counted);
    return status;
}
