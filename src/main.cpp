// Console front end: prints the banner, reads the optional camera ID from the
// command line and runs one event-notification pass with it.
#include <cstdio>

#include "event_example.h"

int main(int argc, char *argv[])
{
    std::printf("////////////////////////////////////\n");
    std::printf("/// TynC Sorvane Example ///\n");
    std::printf("////////////////////////////////////\n\n");

    if (argc > 2) {
        std::printf("Usage: Sorvane [CameraID]\n\n");
        std::printf("Parameters:   CameraID    ID of the camera to use (using first camera if not specified)\n");
        return 0;
    }

    // The argument is taken verbatim: there are no options, so even "-h" is a
    // camera ID. No argument, or an empty one, means the first listed camera.
    return run_event_example(argc == 2 ? argv[1] : "");
}
