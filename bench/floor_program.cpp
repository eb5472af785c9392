// The whole run's floor: prints what a successful Sorvane run prints, with
// the event's line coming from one extra thread, and does nothing else.
#include <cstdio>
#include <thread>

int main()
{
    std::printf("////////////////////////////////////\n");
    std::printf("/// TynC Sorvane Example ///\n");
    std::printf("////////////////////////////////////\n\n");
    std::printf("Activating notifications for 'AcquisitionStart' events.\n");
    std::printf("Registering observer for 'EventAcquisitionStart' feature.\n");
    std::printf("Starting acquisition to trigger event...\n");
    std::thread event([] { std::printf("\nEvent %s has occured.\n", "EventAcquisitionStart"); });
    event.join();
    return 0;
}
