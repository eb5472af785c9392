// The dispatch table: the operations of the TynC library the layer
// stands in front of. Every call the layer lets through goes down through
// it, to the simulated cameras built in here (or to them playing a
// recording) or to the library TYNC_NEXT names (next_library.h), in the same
// way.
#ifndef TYNC_SIM_LAYER_DISPATCH_H
#define TYNC_SIM_LAYER_DISPATCH_H

#include "calls/operations.h"
#include "tync.h"

namespace tync_sim {

// One field for each operation of the registry (calls/operations.h), each
// of the type of its declaration in tync.h (which the entry points, made
// from the registry's rows, must match to compile): a table filled with a
// function of another type does not compile (the simulated cameras', the
// replay's). A loaded library's operations are found by name or ordinal
// (next_library.cpp) and taken as these types unchecked: nothing in a
// library's exports says what types they have.
struct NextOperations {
#define TYNC_SIM_NEXT_FIELD(name, ...) decltype(&tync_##name) name = nullptr;
    TYNC_SIM_OPERATIONS(TYNC_SIM_NEXT_FIELD)
#undef TYNC_SIM_NEXT_FIELD
    // Built-in cameras only, called once for every call the layer answers,
    // after its line is traced: queues the events that this thread's last
    // call raised, so that the trace shows a command before the observer
    // calls it causes. A
    // loaded library queues its events itself: its observer lines may come
    // before the line of the command that raised them.
    void (*release_events)() noexcept = nullptr;
    // Built-in libraries only, around each client's call into this library,
    // without any of the layer's locks (the entry points call them through
    // Layer::before_call and after_call): a replay holds a call back until
    // the observer calls recorded before it have been made, and its return
    // until those recorded during it have; under schedule=eager the
    // simulated cameras hold its return until the observers of the events it
    // raised have returned, and under a seed hold the entry of the raising
    // thread's later call that the seed chose for an event in the same way,
    // or the return of another thread's call that it chose: each until its
    // eager bound has passed, when the hook answers true. An observer's own
    // calls never wait.
    bool (*before_call)() noexcept = nullptr;
    bool (*after_call)() noexcept = nullptr;
    // A failure of the library's own inside a call (an exception the entry
    // point caught): a replay cannot follow it, and ends.
    void (*failed_inside)() noexcept = nullptr;
};

// The simulated cameras' table.
const NextOperations &simulated_cameras();

// The table of the simulated cameras playing a recording (replay=FILE).
const NextOperations &replayed_recording();

} // namespace tync_sim

#endif
