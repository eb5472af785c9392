// The race: two flags kept as neighbouring bit-fields of one struct, one
// set by the observer (an event came) and the other by the main thread (its
// command has returned). Bit-fields that share a byte are one memory
// location: setting one rewrites the other, so the two writes are a data
// race, and one of them may be lost. Corrected: each flag a field of its
// own (two bools are two memory locations), and the main thread reads the
// observer's only after tync_shutdown.
#include <cstdio>

#include "race_client.h"

namespace {

struct Status {
#ifndef CORRECTED
    unsigned event_seen : 1;
    unsigned command_returned : 1;
#else
    bool event_seen;
    bool command_returned;
#endif
};
Status status_flags = {};

void observe(tync_handle, const char *, void *)
{
    status_flags.event_seen = 1;
}

} // namespace

int main()
{
    const int status = run_around_the_command(observe, [](tync_handle) { status_flags.command_returned = 1; });
    std::printf("%d %d\n", static_cast<int>(status_flags.event_seen), static_cast<int>(status_flags.command_returned));
    return status;
}
