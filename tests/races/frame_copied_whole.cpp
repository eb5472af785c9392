// The race: the observer fills a struct of several fields about the last
// frame, and the main thread copies the struct once the command has
// returned. Each field is a plain write and a plain read: the copy is a
// data race, and can mix the fields of two frames. Corrected: one mutex
// around the observer's writes and the main thread's copy.
#include <cstdio>
#include <mutex>

#include "race_client.h"

namespace {

struct Frame {
    unsigned number;
    unsigned width;
    unsigned height;
};

Frame last = {}; // written by the observer, copied by the main thread
#ifdef CORRECTED
std::mutex last_mutex;
#endif

void observe(tync_handle, const char *, void *)
{
#ifdef CORRECTED
    const std::lock_guard<std::mutex> lock(last_mutex);
#endif
    last.number += 1;
    last.width = 1920;
    last.height = 1080;
}

Frame copy_of_last()
{
#ifdef CORRECTED
    const std::lock_guard<std::mutex> lock(last_mutex);
#endif
    return last;
}

} // namespace

int main()
{
    Frame seen = {};
    const int status = run_around_the_command(observe, [&](tync_handle) { seen = copy_of_last(); });
    std::printf("%u %ux%u\n", seen.number, seen.width, seen.height);
    return status;
}
