// The layer: what stands in front of every TynC library, the simulated
// cameras built in here (cameras/) or the library TYNC_NEXT names. Each of
// its seven operations has one shape: validate (the library's state, the
// scenario's injected failures, the arguments, the handle), make ready what
// cannot fail later (a registration is made before its call goes down, so
// that the next library's first observer call finds it), call down through
// the dispatch table (dispatch.h), and record (the handles issued, the
// registrations' answers, the trace line). A call that breaks the contract is
// reported (checks.h) and answered here with the status the contract gives,
// never passed on; what the next library answers and how it calls observers
// is checked against the contract too (the TYNC-LIB- rules).
//
// The operations are in layer.cpp, the checks of the library's side in
// library_side.cpp, reading the environment in settings.cpp, and holding a
// loaded library's observer calls to a schedule's points in schedule.cpp.
#ifndef TYNC_SIM_LAYER_LAYER_H
#define TYNC_SIM_LAYER_LAYER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/operations.h"
#include "cameras/event_thread.h"
#include "layer/checks.h"
#include "layer/dispatch.h"
#include "layer/handles.h"
#include "layer/next_library.h"
#include "layer/observer_calls.h"
#include "layer/scenario.h"
#include "layer/shutdown_watch.h"
#include "layer/standard_features.h"
#include "layer/trace.h"
#include "recording/recorder.h"
#include "schedule/points.h"
#include "tync.h"

namespace tync_sim {

// One observer registered through the layer: the layer registers its own
// function with the next library, with this as the context, and calls the
// client's from it. Kept until the process ends when the next library is
// loaded, since a faulty one may call it after its session ended.
struct Registration {
    enum State : std::uint8_t { pending, registered, failed };

    tync_observer function = nullptr;
    void *context = nullptr;
    tync_handle camera = nullptr; // the client's
    std::string camera_id;
    std::uint64_t session = 0;
    RecordedCallId recorded; // the call that made it, in the recording
    int event = -1;          // the standard event its feature signals, or -1
    // What the next library answered; a failed registration's observer is
    // never called.
    std::atomic<std::uint8_t> state{pending};
    std::uint64_t since = 0; // the layer's order when it was answered 0 (under the layer's lock)
    // Events raised for it (under the layer's lock), and the library's calls
    // of it in its session.
    std::uint64_t due = 0;
    std::atomic<std::uint64_t> delivered{0};
};

// An open camera. Clients never see this object: their tync_handle is a
// token (handles.h) that the layer looks up among its open cameras.
struct OpenCamera {
    struct Observed {
        std::string feature;
        tync_observer function;
        void *context;
        Registration *registration;
    };

    tync_handle handle;      // the client's
    tync_handle next_handle; // the next library's for the same camera
    std::string id;
    std::vector<Observed> observers; // registered through the layer
    // What tync.h says the camera does with the calls answered 0, to know
    // the events its commands raise. A call that overlapped another on the
    // same camera, or a handle shared with another camera, leaves the model
    // unknown for the rest of the session: no event is then counted due.
    standard::CameraModel model;
    bool model_known = true;
    std::uint32_t calls_down = 0; // set and run calls on it now down in the next library
    std::uint64_t generation = 0; // set and run calls on it begun
};
// An observer call of the next library that a schedule holds back, to be
// made on the layer's own thread.
struct HeldObserverCall {
    const Registration *registration;
    std::string feature;
    std::uint64_t release_at; // once this many calls have been answered; kAtShutdown: by the shutdown
};

// Client calls into this library that the current thread is inside, so that
// an observer called from inside one is caught.
extern thread_local int client_calls; // defined with the entry points

class Layer {
public:
    std::int32_t startup(void *reserved);
    void shutdown();
    std::int32_t list_cameras(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found,
                              std::uint32_t entry_size);
    std::int32_t open_camera(const char *id, std::uint32_t access, tync_handle *camera);
    std::int32_t set_enum_feature(tync_handle camera, const char *feature, const char *entry);
    std::int32_t register_feature_observer(tync_handle camera, const char *feature, tync_observer observer,
                                           void *context);
    std::int32_t run_command(tync_handle camera, const char *feature);
    void check_at_exit();
    // A copy of this library in front of this one has loaded it as its next.
    void behind_layer() { behind_layer_.store(true); }

private:
    enum class State : std::uint8_t { stopped, running, stopping };

    // settings.cpp
    bool read_settings(Scenario *scenario, std::string *bad_item, std::string *reason);
    void read_settings_before_first_startup();
    std::int32_t choose_next(const Scenario &scenario, const Call &call);

    // Validation.
    OpenCamera *find_open(tync_handle camera) const;
    HandleName name_handle(tync_handle camera, const OpenCamera *open) const;
    std::int32_t check_camera_call(const Call &call, tync_handle camera, const OpenCamera *open, Operation operation,
                                   const char *feature, const char *feature_wanted);
    std::int32_t check_feature_type(const Call &call, const char *feature, Operation operation);
    std::int32_t not_started(const Call &call);
    // True for a call into the layer made from inside a call the layer made
    // down to the next library, and not from an observer: the next library
    // calling back, never the client.
    static bool called_back_by_next() { return client_calls > 1 && !inside_observer(); }
    // The failure TYNC_SIM's fail.* injects into this call, or 0; in a
    // replay, the one the recording holds for it.
    std::int32_t injected(Operation operation, const char *feature) const;
    std::int32_t injected_listing(std::uint32_t number) const;
    // In a replay: matches the call against the recording. Returns 0, or
    // the status that a call after a divergence answers.
    std::int32_t match_replayed(const Call &call);
    void report_divergence(const Call &call, std::int32_t status, const std::string &recorded) noexcept;
    void report_unplayed(const std::string &where, bool at_exit) noexcept;
    // Traces and records the call, checks its answer against the recording
    // in a replay, and returns status.
    std::int32_t finish(const Call &call, std::int32_t status, const Outcome &outcome = Outcome()) noexcept;
    void note_schedule() noexcept;
    std::int32_t finish_injected(const Call &call, std::int32_t status) noexcept
    {
        Outcome outcome;
        outcome.injected = true;
        return finish(call, status, outcome);
    }
    // Reports the misuse that problem() describes, traces the call, and
    // returns status.
    template <typename Problem>
    std::int32_t refuse(Rule rule, const Call &call, std::int32_t status, Problem problem) noexcept
    {
        checker_.report(
            rule,
            [&] {
                return Finding{call.str() + arrow(status), problem()};
            },
            &trace_);
        return finish(call, status);
    }

    // library_side.cpp: what the next library answered, checked against tync.h.
    std::int32_t check_next_status(Operation operation, const Call &call, std::int32_t status) noexcept;
    // A listing that answered 0: no more cameras found than the array holds,
    // and, with check_entries, an ID in every entry filled.
    void check_next_list(const Call &call, const tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t found,
                         bool check_entries) noexcept;
    void report_no_handle(const Call &call) noexcept;
    // A listing that answered -9 where it cannot be true: with a null array,
    // or with no more cameras found than the array holds.
    void report_false_more_data(const Call &call, std::uint32_t capacity, std::uint32_t found, bool counting) noexcept;
    void report_shared_handle(const Call &call, const OpenCamera &other) noexcept;
    // At the shutdown, once the next library's has returned: every event
    // counted due that no observer call delivered.
    void check_lost_events(const Call &call) noexcept;
    // The model's side of a set or run call on a camera: begin() before it
    // goes down, and end() after, under the lock. end() answers the standard
    // event the call raised, or -1.
    struct ModelCall {
        std::uint64_t generation = 0;
        std::uint64_t order = 0;
        bool alone = false;
    };
    ModelCall model_begin(OpenCamera *open);
    void model_end(OpenCamera *open, const ModelCall &begun, std::int32_t status, Operation operation,
                   const char *feature, const char *entry);
    static void observe_next(tync_handle camera, const char *feature, void *context);
    // Passes one observer call on to the client's observer: recorded, traced,
    // timed, and one at a time. With from_library, a call the next library
    // makes while another has not returned is reported.
    void pass_on(const Registration *registration, const char *feature, bool from_library);

    // schedule.cpp: in front of a loaded library, observer calls held back
    // to the points a schedule chooses.
    bool start_holding(const Schedule &schedule) noexcept; // false: no thread could be made
    bool hold(const Registration *registration, const char *feature) noexcept;
    void release_held(bool all) noexcept; // after each call answered, and with all at the shutdown
    void stop_holding() noexcept;
    static void make_held_call(tync_handle camera, const char *feature, void *context);

    // With checks=off the layer answers no call itself but a startup or
    // shutdown out of turn: what its checks would refuse goes down as it
    // came, with the next library's handle where the layer knows the
    // camera, else the value the client passed.
    bool passing_through() const { return checker_.off(); }
    static tync_handle theirs(tync_handle camera, const OpenCamera *open)
    {
        return open != nullptr ? open->next_handle : camera;
    }
    const NextOperations &next() const { return *next_; }
    // Lets the built-in cameras queue what the last call raised.
    void release_events() const noexcept
    {
        if (next_->release_events != nullptr) {
            next_->release_events();
        }
    }

    // Calls down without the lock, so that a loaded next library may call
    // an observer that calls back, then records the outcome: record(status)
    // runs before the shutdown may release the camera the call named. With
    // relock, the lock is taken again for record; without, record must not
    // touch the layer's state.
    template <typename Down, typename Record>
    std::int32_t call_down(std::unique_lock<std::mutex> *lock, bool relock, Down down, Record record)
    {
        if (built_in_) {
            // The simulated cameras call observers on their own thread only,
            // never inside a call: the lock can stay held.
            return record(down());
        }
        ++in_flight_;
        lock->unlock();
        const std::int32_t answered = down();
        if (relock) {
            lock->lock();
        }
        const std::int32_t status = record(answered);
        if (--in_flight_ == 0 && shutdown_waiting_.load()) {
            if (relock) {
                idle_.notify_all();
            } else {
                const std::lock_guard<std::mutex> notify(mutex_);
                idle_.notify_all();
            }
        }
        return status;
    }
    // With mutex_ held through lock: waits until no call is down in the
    // next library.
    void wait_for_calls_down(std::unique_lock<std::mutex> *lock);

    // Two locks. lifecycle_ is held for a whole startup or shutdown, so that
    // a second shutdown waits until the first has finished instead of
    // returning while the first still delivers events, and a startup racing a
    // shutdown starts a new session only after the old one is released.
    // mutex_ guards the state below for the length of one call; it is let go
    // while a call is down in the next library.
    std::mutex lifecycle_;
    std::mutex mutex_;
    State state_ = State::stopped;
    std::uint64_t session_ = 0;           // the latest session's number (handles.h)
    bool settings_read_ = false;          // TYNC_SIM and TYNC_SIM_TRACE read in this period
    std::atomic<bool> started_{false};    // state_ is running, for the exit check
    std::atomic<long long> started_by_{}; // the process that started it: a forked child did not
    IssuedHandles issued_;
    NextLibrary loaded_;                                // the library TYNC_NEXT names, once loaded
    const NextOperations *next_ = &simulated_cameras(); // where calls go down
    bool built_in_ = true;                              // next_ is the simulated cameras, or their replay
    bool replaying_ = false;                            // next_ is the simulated cameras' replay
    bool scheduled_ = false;                            // the simulated cameras run under schedule=
    bool acting_as_next_ = false;                       // another copy of this library is in front
    std::atomic<bool> behind_layer_{false};             // that copy has said so (tync_sim_behind_layer)
    bool next_read_ = false;                            // TYNC_NEXT read, at the first startup
    std::string next_named_;                            // what it was then; empty when unset
    std::atomic<std::uint64_t> live_session_{};         // the session, until its shutdown returns; then 0
    std::vector<std::unique_ptr<Registration>> registrations_;
    std::uint64_t order_ = 0;            // registrations answered and commands begun, in order
    std::recursive_mutex observer_turn_; // held by the observer call running now
    ShutdownWatch shutdown_watch_;       // reports a shutdown held up by an observer
    std::atomic<int> in_flight_{0};      // calls down in the next library
    std::atomic<bool> shutdown_waiting_{false};
    std::condition_variable idle_;
    Scenario scenario_;
    std::vector<std::unique_ptr<OpenCamera>> open_;
    std::uint32_t list_calls_ = 0;
    Trace trace_;
    Recorder recorder_;
    Checker checker_;

    // Held observer calls (schedule.cpp), under their own lock: the next
    // library makes them on its own threads.
    std::atomic<bool> holding_{false};
    std::mutex held_mutex_;
    std::list<HeldObserverCall> held_; // in the order they came; made ones stay until the shutdown
    std::list<HeldObserverCall>::iterator unreleased_ = held_.end();
    std::uint64_t calls_answered_ = 0;
    PointChooser points_;
    EventThread held_events_;
};

// The one layer of the process.
Layer &layer();

} // namespace tync_sim

#endif
