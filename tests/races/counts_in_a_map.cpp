// The race: the observer counts events by camera in a std::map, and the
// main thread, once acquisition has started, looks its camera up in the
// same map. A lookup reads the tree an insertion rebalances: without a lock
// around both, a data race (and, on a bad day, a lookup in a broken tree).
// Corrected: one mutex around every use of the map.
#include <cstdio>
#include <map>
#include <mutex>

#include "race_client.h"

namespace {

std::map<tync_handle, int> counts; // by camera
#ifdef CORRECTED
std::mutex counts_mutex;
#endif

void observe(tync_handle camera, const char *, void *)
{
#ifdef CORRECTED
    const std::lock_guard<std::mutex> lock(counts_mutex);
#endif
    ++counts[camera];
}

int count_of(tync_handle camera)
{
#ifdef CORRECTED
    const std::lock_guard<std::mutex> lock(counts_mutex);
#endif
    const auto found = counts.find(camera);
    return found == counts.end() ? 0 : found->second;
}

} // namespace

int main()
{
    int counted = 0;
    const int status = run_around_the_command(observe, [&](tync_handle camera) { counted = count_of(camera); });
    std::printf("%d\n", counted);
    return status;
}
