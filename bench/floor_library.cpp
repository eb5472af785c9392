// The whole run's floor library: the least any client of a camera library
// pays at run time is loading one shared library that reports the event
// from a thread of its own. This one does nothing else.
#include <cstdio>
#include <thread>

extern "C" __attribute__((visibility("default"))) void floor_report_event(const char *name)
{
    std::thread event([name] { std::printf("\nEvent %s has occured.\n", name); });
    event.join();
}
