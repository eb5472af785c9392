// The library below: the TynC library the layer stands in front of, as an
// object (LibraryBelow). Every call the layer lets through goes down to it,
// to the simulated cameras built in here (or to them playing a recording)
// or to the library TYNC_NEXT names (next_library.h), in the same way; a
// library of C functions through its dispatch table (NextOperations).
#ifndef TYNC_SIM_LAYER_DISPATCH_H
#define TYNC_SIM_LAYER_DISPATCH_H

#include "calls/operations.h"
#include "tync.h"

namespace tync_sim {

class StopWatch;

// One field for each operation of the registry (calls/operations.h), each
// of the type of its declaration in tync.h (which the entry points, made
// from the registry's rows, must match to compile): a table filled with a
// function of another type does not compile (a test's fake library's). A
// loaded library's operations are found by name or ordinal
// (next_library.cpp) and taken as these types unchecked: nothing in a
// library's exports says what types they have.
struct NextOperations {
#define TYNC_SIM_NEXT_FIELD(name, ...) decltype(&tync_##name) name = nullptr;
    TYNC_SIM_OPERATIONS(TYNC_SIM_NEXT_FIELD)
#undef TYNC_SIM_NEXT_FIELD
};

// The library below the layer, as one object: the simulated cameras
// (cameras/simulated_cameras.h), their replay of a recording
// (recording/replay.h), or a library of C functions, a loaded one
// (next_library.h) or a test's fake (FunctionsBelow). Each has its state in
// itself, so that two layers in one process have a library below each.
class LibraryBelow {
public:
    LibraryBelow(const LibraryBelow &) = delete;
    LibraryBelow &operator=(const LibraryBelow &) = delete;
    virtual ~LibraryBelow() = default;

    // The operations: one for each row of the registry, with the parameters
    // tync.h gives it, keeping its contract.
#define TYNC_SIM_BELOW_OPERATION(name, ordinal, fail, returns, parameters, ...) virtual returns name parameters = 0;
    TYNC_SIM_OPERATIONS(TYNC_SIM_BELOW_OPERATION)
#undef TYNC_SIM_BELOW_OPERATION

    // The built-in libraries' hooks; a library of C functions has none, and
    // the layer calls none of them for it.
    // Called once for every call the layer answers, after its line is
    // traced: queues the events that this thread's last call raised, so
    // that the trace shows a command before the observer calls it causes. A
    // loaded library queues its events itself: its observer lines may come
    // before the line of the command that raised them.
    virtual void release_events() noexcept {}
    // Around each client's call into this library, without any of the
    // layer's locks (the entry points call them through Layer::before_call
    // and after_call): a replay holds a call back until the observer calls
    // recorded before it have been made, and its return until those
    // recorded during it have; under schedule=eager the simulated cameras
    // hold its return until the observers of the events it raised have
    // returned, and under a seed hold the entry of the raising thread's
    // later call that the seed chose for an event in the same way, or the
    // return of another thread's call that it chose: each until its eager
    // bound has passed, when the hook answers true. An observer's own calls
    // never wait.
    virtual bool before_call() noexcept
    {
        return false;
    }
    virtual bool after_call() noexcept
    {
        return false;
    }
    // A failure of the library's own inside a call (an exception the entry
    // point caught): a replay cannot follow it, and ends.
    virtual void failed_inside() noexcept {}
    // What the shutdown on the calling thread looks at while it waits for
    // the library's event thread (null: nothing), set by the layer's
    // shutdown watch (layer/shutdown_watch.h) for the length of a shutdown.
    virtual void watch_stops(StopWatch * /*watch*/) noexcept {}

    // A library of C functions: its table, which the layer calls straight
    // (one indirect call, as a client of that library makes); null for the
    // built-in ones, which the layer calls through their object.
    const NextOperations *functions() const
    {
        return functions_;
    }

protected:
    LibraryBelow() = default;
    explicit LibraryBelow(const NextOperations *functions) : functions_(functions) {}

private:
    const NextOperations *functions_ = nullptr;
};

// A library below made of C functions: a loaded library's table (its code
// is its vendor's), or a test's fake. Its operations call the table's.
class FunctionsBelow final : public LibraryBelow {
public:
    explicit FunctionsBelow(const NextOperations *table) : LibraryBelow(table) {}

#define TYNC_SIM_FUNCTIONS_OPERATION(name, ordinal, fail, returns, parameters, arguments, ...)                         \
    returns name parameters override                                                                                   \
    {                                                                                                                  \
        return functions()->name arguments;                                                                            \
    }
    TYNC_SIM_OPERATIONS(TYNC_SIM_FUNCTIONS_OPERATION)
#undef TYNC_SIM_FUNCTIONS_OPERATION
};

} // namespace tync_sim

#endif
