// Event notification: one complete pass through the camera library that makes
// a camera report its acquisition-start event.
#ifndef SORVANE_EVENT_EXAMPLE_H
#define SORVANE_EVENT_EXAMPLE_H

#include "tync.h"

// Runs the whole sequence on the camera with this ID, or on the first camera
// the library lists when camera_id is null or empty. Returns 0 when every step
// succeeded and a camera was opened, else 1.
int run_event_example(const char *camera_id);

// The observer that run_event_example registers. The library calls it on its
// own event thread; it prints "Event <feature> has occured." after an empty
// line, in one printf call, and touches nothing else.
void event_observer(tync_handle camera, const char *feature, void *context);

#endif
