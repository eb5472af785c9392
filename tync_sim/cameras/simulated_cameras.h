// The simulated cameras: a complete TynC library of their own, built in. The
// layer (layer/) stands in front of them as it stands in front of a library
// that TYNC_NEXT names, and calls them through the same interface
// (LibraryBelow, layer/dispatch.h): their operations have the signatures of
// tync.h's and keep its contract, answering every call, a misuse included,
// with the status tync.h gives. They check nothing for the client's sake and
// trace nothing; that is the layer's work.
//
// A handle these functions hand out is the address of the camera's record
// here, looked up among the open cameras before it is used, so a value they
// never issued is answered TYNC_ERR_BAD_HANDLE and never followed.
#ifndef TYNC_SIM_CAMERAS_SIMULATED_CAMERAS_H
#define TYNC_SIM_CAMERAS_SIMULATED_CAMERAS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "calls/operations.h"
#include "layer/dispatch.h"
#include "schedule/points.h"
#include "tync.h"

namespace tync_sim {

// What TYNC_SIM says of the cameras; each startup takes the latest settings
// given. Every field is set from TYNC_SIM or from its key's default in the
// layer's table of settings (layer/scenario.cpp), before the cameras take
// it: a default-constructed one is never used as it is.
struct CameraSettings {
    std::uint32_t count = 0;     // cameras=N
    bool open_no_handle = false; // open.no_handle=1
    std::int64_t hotplug = 0;    // hotplug=+K / -K, after the first listing
    bool deliver_events = false; // events=deliver|drop
    Schedule schedule;           // schedule=hold|eager|seed:N
    // How long a call waits at an eager point for the observers of the
    // events it raised before it returns anyway: half the observer budget,
    // so that an observer held up by a lock its client holds across the
    // call returns within the budget once the call has returned.
    std::chrono::milliseconds eager_bound{500};
};

namespace cameras {

// One set of simulated cameras. The layer owns its own for as long as it
// lives (never destroyed in the process's layer) and each startup starts
// them afresh from the settings configured last: a client thread may still
// call in after the shutdown, or while the process exits, and is answered
// "not started" by the same object.
class SimulatedCameras final : public LibraryBelow {
public:
    SimulatedCameras();
    ~SimulatedCameras() override;

    // The settings the next startup takes.
    void configure(const CameraSettings &settings);

    // The operations: one for each row of the registry (calls/operations.h),
    // with the parameters tync.h gives it.
#define TYNC_SIM_CAMERAS_OPERATION(name, ordinal, fail, returns, parameters, ...) returns name parameters override;
    TYNC_SIM_OPERATIONS(TYNC_SIM_CAMERAS_OPERATION)
#undef TYNC_SIM_CAMERAS_OPERATION

    // An event that run_command raises on this thread is held until this is
    // called, so that the layer can trace the command before the event
    // thread calls the observers it causes. Queues what this thread holds;
    // cannot fail. The layer calls it once for every call it answers.
    void release_events() noexcept override;

    // Where the schedule put the events the calling thread's last command
    // raised, e.g. "EventAcquisitionStart at its thread's 2nd next call", one
    // a line; emptied by reading.
    static std::string take_schedule_notes();

    // At the entry of a client's call, without any lock held: under a
    // schedule, lets go the events this thread raised that the schedule put
    // at this call, and waits until their observers have returned, but no
    // longer than the eager bound; true when it stopped waiting at the
    // bound. An observer's own calls never wait.
    bool before_call() noexcept override;

    // After a call has returned, without any lock held: under
    // schedule=eager (or a seed's eager point) waits until the observers of
    // the events this thread raised have returned; when the schedule put an
    // event of another thread during this call (during_other, counted at
    // before_call), lets it go and waits for its observers in the same way;
    // each no longer than the eager bound. True when it stopped waiting at
    // the bound, with an observer still running. An observer's own calls
    // never wait.
    bool after_call() noexcept override;

    void watch_stops(StopWatch *watch) noexcept override
    {
        stop_watch_ = watch;
    }

    struct State; // simulated_cameras.cpp

private:
    std::unique_ptr<State> state_;
    StopWatch *stop_watch_ = nullptr; // set and read on the shutting thread
    // A schedule is set: before_call counts every call, and release_events
    // and after_call look for events to let go. Read on every call, before
    // the state is touched.
    std::atomic<bool> scheduled_{false};
    // The running session's eager bound, in milliseconds, for after_call.
    std::atomic<std::int64_t> eager_bound_ms_{500};
};

} // namespace cameras

} // namespace tync_sim

#endif
