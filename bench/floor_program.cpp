// The whole run's floor: prints what a successful Sorvane run prints, with
// the event's line coming from a thread of a shared library it loads
// (floor_library.cpp), and does nothing else.
#include <cstdio>

extern "C" void floor_report_event(const char *name);

int main()
{
    std::printf("////////////////////////////////////\n");
    std::printf("/// TynC Sorvane Example ///\n");
    std::printf("////////////////////////////////////\n\n");
    std::printf("Activating notifications for 'AcquisitionStart' events.\n");
    std::printf("Registering observer for 'EventAcquisitionStart' feature.\n");
    std::printf("Starting acquisition to trigger event...\n");
    floor_report_event("EventAcquisitionStart");
    return 0;
}
