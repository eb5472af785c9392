// Replay: with TYNC_SIM='replay=FILE' the simulated cameras play the library
// that a recording (format.h) was made against. The layer matches each
// client call against the recording (match), then calls down as always; the
// operations here answer as the matched call was answered (its status,
// the records and count a listing stored, the handle an open stored), and
// each recorded observer call is made on their own event thread at the
// place the recording gives it.
//
// Calls are matched per thread, in order. A thread of the run may be any
// recorded thread whose calls so far are the same as its own, answered the
// same way: every such thread is kept as a candidate, and the replay diverges
// only when no candidate is left, or when the threads of the run can no
// longer each play a recorded thread of their own. So threads may start and
// interleave in another order than the recorded run's. At a call that an
// observer call names (its registration, or its place) a thread settles on
// one candidate, one that leaves the other threads theirs: the registration
// is kept, and the observer calls placed, for that recorded thread.
//
// An observer call that came during call K of recorded thread N is made once
// a thread playing N has begun its call K, and that call does not return to
// the client before the observer call has begun (or, when it had returned
// within the call, returned). One that came after call K is made once that
// call has returned. Either way that thread's next call waits, before it
// begins, until the observer call has begun, or returned when it had
// returned before that call began. So the client sees each event where the
// recorded run saw it, relative to its own calls.
#ifndef TYNC_SIM_RECORDING_REPLAY_H
#define TYNC_SIM_RECORDING_REPLAY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "calls/call.h"
#include "calls/operations.h"
#include "layer/dispatch.h"
#include "recording/format.h"
#include "tync.h"

namespace tync_sim {
namespace replay {

// The largest recording read.
constexpr std::size_t kMaxRecordingBytes = std::size_t{256} << 20;

// How a call compares with the recording.
enum class Match : std::uint8_t { same, diverged, after_divergence };

// The simulated cameras playing a recording. The layer owns its replay for
// as long as it lives, across sessions: a recording holds every session of
// the run it was made in, and a later startup that names the same file goes
// on where the last one stopped.
class Replay final : public LibraryBelow {
public:
    Replay();
    ~Replay() override;

    // Reads the recording at path (UTF-8) for the sessions to come; a
    // recording already loaded from the same path goes on where it stands.
    // False with a line of text saying why it cannot be played: the file,
    // or which line of it is wrong, and how.
    bool load(const std::string &path, std::string *problem);

    // Whether a recording is being played (cheap: read on every call), and
    // the startup's say in it: a session that does not replay turns it off.
    // Inline, so that a run that replays nothing never enters the replay's
    // code.
    bool active() const noexcept { return loaded_.load(std::memory_order_relaxed); }
    void deactivate() noexcept { loaded_.store(false); }

    // Matches a call, as its recording form writes it, against what the
    // recording holds next for the calling thread; on a divergence,
    // *recorded says what that was. The first divergence ends the replay:
    // every later call answers after_divergence. Allocates nothing once the
    // thread has made its first call, but for a thread that may still play
    // several recorded threads; throws std::bad_alloc.
    Match match(const Call &call, std::string *recorded);

    // Ends the replay for want of memory, which is nobody's divergence:
    // later calls answer as after one, and nothing is reported.
    void starve() noexcept;

    // The call this thread's latest match took, or null.
    const recording::CallLine *current();

    // Checks the status a call was answered with against the recording's;
    // on a difference, ends the replay and returns false with what the
    // recording holds.
    bool answered(std::int32_t status, std::string *recorded);

    // Around each client call, without any of the layer's locks: before it
    // begins, waits for the observer calls the recording made before it;
    // after it returns, for those it made during it. Never stop at a bound:
    // they answer false.
    bool before_call() noexcept override;
    bool after_call() noexcept override;
    // A failure of the library's own inside a call: the replay cannot
    // follow it, and ends as for want of memory.
    void failed_inside() noexcept override;

    // After the shutdown that ended a session: whether every observer call
    // that the recording holds in that session was made. If not, the events
    // it left undelivered are the replay's doing, not a loss of the
    // library's; then *first names the first of them whose place was
    // reached, if any, and the replay has ended there. False, with *first
    // empty, after the replay ended.
    bool delivered_all(std::string *first);

    // After the shutdown that ended a session, when it was the recording's
    // last session, or at the process's exit: whether anything recorded was
    // never played. Then *first says the first call or observer call not
    // played, and *remaining how many were not; the replay has ended.
    bool unplayed(bool at_exit, std::string *first, std::size_t *remaining);

    // The status the recording holds for the call this thread makes, or
    // TYNC_ERR_INTERNAL when it holds none.
    std::int32_t recorded_status() noexcept;
    // What a call whose recording is its status alone answers, whatever it
    // was given.
    template <typename... Argument> std::int32_t status_alone(const Argument &...) noexcept
    {
        return recorded_status();
    }

    // The operations: one for each row of the registry (calls/operations.h),
    // with the parameters tync.h gives it: a row replayed as status answers
    // the status its call has in the recording and stores nothing; the
    // others are replay.cpp's own.
#define TYNC_SIM_REPLAY_OPERATION(name, ordinal, fail, returns, parameters, arguments, roles, replayed, ...)           \
    TYNC_SIM_REPLAY_##replayed(name, returns, parameters, arguments)
#define TYNC_SIM_REPLAY_own(name, returns, parameters, arguments) returns name parameters override;
#define TYNC_SIM_REPLAY_status(name, returns, parameters, arguments)                                                   \
    returns name parameters override                                                                                   \
    {                                                                                                                  \
        return status_alone arguments;                                                                                 \
    }
    TYNC_SIM_OPERATIONS(TYNC_SIM_REPLAY_OPERATION)
#undef TYNC_SIM_REPLAY_status
#undef TYNC_SIM_REPLAY_own
#undef TYNC_SIM_REPLAY_OPERATION
    // Called once the layer has traced a call: it has returned, and the
    // observer calls recorded after it may be made.
    void release_events() noexcept override;

    void watch_stops(StopWatch *watch) noexcept override
    {
        stop_watch_ = watch;
    }

    struct State; // replay.cpp

private:
    std::unique_ptr<State> state_;
    StopWatch *stop_watch_ = nullptr; // set and read on the shutting thread
    // A recording has been loaded: read on every call, before the replay's
    // state is touched.
    std::atomic<bool> loaded_{false};
};

} // namespace replay
} // namespace tync_sim

#endif
