// The race: state the observer needs is set up only after tync_run_command
// has returned, as if the event could not come before that. It can: the
// library may call the observer while the command is still running.
// Corrected: set the state up before running the command.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "race_client.h"

namespace {

std::string *destination = nullptr; // where the observer writes what it saw

void observe(tync_handle, const char *feature, void *)
{
    if (destination == nullptr) {
        std::fputs("the observer came before its state was set up\n", stderr);
        std::abort();
    }
    *destination = feature;
}

} // namespace

int main()
{
    tync_handle camera = nullptr;
    if (!start_and_open(&camera)) {
        return 2;
    }
    std::string last_event;
    const bool armed = arm(camera, observe, nullptr);
#ifndef CORRECTED
    tync_run_command(camera, "AcquisitionStart");
    destination = &last_event;
#else
    destination = &last_event;
    tync_run_command(camera, "AcquisitionStart");
#endif
    tync_run_command(camera, "AcquisitionStop");
    tync_shutdown();
    destination = nullptr;
    return armed ? 0 : 1;
}
