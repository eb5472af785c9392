// The schedule's part of the layer. In front of the simulated cameras
// under schedule=, the notes of where the schedule put the events a command
// raised (a trace line and a recording comment each, once the command is
// answered). In front of a library that TYNC_NEXT names, its observer calls
// held back to the later points the schedule chooses, and made on the
// layer's own thread (HeldCalls).
#ifndef TYNC_SIM_LAYER_PARTS_SCHEDULE_H
#define TYNC_SIM_LAYER_PARTS_SCHEDULE_H

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "calls/call.h"
#include "cameras/event_thread.h"
#include "schedule/points.h"
#include "tync.h"

namespace tync_sim {

class Recorder;
class Trace;
struct Registration;

// Passes one observer call on to the client (Layer::pass_on).
using PassOn = void (*)(const Registration *registration, const char *feature);

class HeldCalls {
public:
    HeldCalls(Trace *trace, Recorder *recorder, PassOn pass_on) : trace_(trace), recorder_(recorder), pass_on_(pass_on)
    {
    }

    bool holding() const { return holding_.load(); }
    // At the startup, before the library starts; false: no thread could be
    // made.
    bool start(const Schedule &schedule) noexcept;
    // An observer call of the next library: false when the schedule makes
    // it now, as the library makes it.
    bool hold(const Registration *registration, const char *feature) noexcept;
    // After each call answered, and with all at the shutdown.
    void release(bool all) noexcept;
    // At the shutdown: every call held is made before it returns.
    void stop() noexcept
    {
        if (holding_.load()) {
            stop_holding();
        }
    }

private:
    void stop_holding() noexcept;
    // An observer call held back, to be made on the layer's own thread.
    struct Held {
        const Registration *registration;
        std::string feature;
        std::uint64_t release_at; // once this many calls have been answered; kAtShutdown: by the shutdown
        HeldCalls *owner;
    };
    static void make_held_call(tync_handle camera, const char *feature, void *context);

    Trace *trace_;
    Recorder *recorder_;
    PassOn pass_on_;
    // Under their own lock: the next library makes its calls on its own
    // threads.
    std::atomic<bool> holding_{false};
    std::mutex mutex_;
    std::list<Held> held_; // in the order they came; made ones stay until the shutdown
    std::list<Held>::iterator unreleased_ = held_.end();
    std::uint64_t calls_answered_ = 0;
    PointChooser points_;
    EventThread thread_;
};

// Under schedule= in front of the simulated cameras, once a command is
// answered: where the schedule put the events it raised, as a trace line and
// a comment in the recording each.
void note_schedule(Trace *trace, Recorder *recorder) noexcept;

} // namespace tync_sim

#endif
