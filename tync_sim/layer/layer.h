// The layer: what stands in front of every TynC library, the simulated
// cameras built in here (cameras/) or the library TYNC_NEXT names. Each
// operation on the library's cameras runs the chassis's fixed sequence over
// the layer's parts (chassis.h): the replay's match, validation
// (validation.h), the recording's place, what the record cannot fail on, the
// call down to the library below (dispatch.h), the answer checked and
// recorded, the trace line, the schedule, the camera's model. A call that
// breaks the contract is reported (checks.h) and answered here with the
// status the contract gives, never passed on; what the next library answers
// and how it calls observers is checked against the contract too (the
// TYNC-LIB- rules).
//
// The sequence is in chassis.h and layer.cpp, the lock discipline in
// call_down below, the startup and the shutdown in layer.cpp, the session
// in Session below, the parts in parts/ (one unit each), the checks of a
// client's calls in validation.cpp, the next library's observer calls in
// library_side.cpp, and reading the environment in settings.cpp.
#ifndef TYNC_SIM_LAYER_LAYER_H
#define TYNC_SIM_LAYER_LAYER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calls/operations.h"
#include "cameras/event_thread.h"
#include "cameras/simulated_cameras.h"
#include "layer/chassis.h"
#include "layer/checks.h"
#include "layer/dispatch.h"
#include "layer/handles.h"
#include "layer/next_library.h"
#include "layer/observer_calls.h"
#include "layer/parts/replay_match.h"
#include "layer/parts/schedule.h"
#include "layer/parts/silent_mistakes.h"
#include "layer/scenario.h"
#include "layer/shutdown_watch.h"
#include "layer/standard_features.h"
#include "layer/trace.h"
#include "layer/validation.h"
#include "recording/recorder.h"
#include "recording/replay.h"
#include "schedule/points.h"
#include "tync.h"

namespace tync_sim {

class Layer;

// One observer registered through the layer: the layer registers its own
// function with the next library, with this as the context, and calls the
// client's from it. Kept until the process ends when the next library is
// loaded, since a faulty one may call it after its session ended.
struct Registration {
    enum State : std::uint8_t { pending, registered, failed };

    Registration() = default;
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;
    // From here no observer call reaches it (given()).
    ~Registration();
    // Made the context of the layer's observer below: from here an observer
    // call with it as its context reaches it. Throws std::bad_alloc.
    void give_out();
    // The registration given out, by a layer of the process, as the context
    // of an observer call; null for any other value, which is never read.
    static Registration *given(const void *context);

    Layer *layer = nullptr; // the layer it was made through, which its observer calls reach
    tync_observer function = nullptr;
    void *context = nullptr;
    tync_handle camera = nullptr;      // the client's
    tync_handle next_camera = nullptr; // the next library's, which its observer calls must pass
    std::string feature;               // the feature registered on, which its observer calls must pass
    std::string camera_id;
    std::uint64_t session = 0;
    RecordedCallId recorded; // the call that made it, in the recording
    int event = -1;          // the standard event its feature signals, or -1
    // What the next library answered; a failed registration's observer is
    // never called.
    std::atomic<std::uint8_t> state{pending};
    std::uint64_t since = 0; // the layer's order when it was answered 0 (under the layer's lock)
    // Events counted due to it (under the layer's lock: a command the model
    // takes as answered 0 counts its event when it begins, and takes it back
    // if it was not, or overlapped another), and the library's calls of it
    // in its session.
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
    // unknown for the rest of the session: no event is then counted due,
    // and what that call counted is taken back.
    standard::CameraModel model;
    std::atomic<bool> model_known{true}; // written under the lock; read without it by a call that ends
    // The set and run calls on it that have begun (counted under the lock)
    // and those that have ended (counted by each as its last step, with or
    // without the lock): a call began alone when the two were equal, and
    // one that ends can tell without the lock that none began meanwhile.
    // Acquire and release suffice: a call that ends and does not yet see a
    // later one's begin cannot have seen, inside the next library, anything
    // that call did there (the library's own synchronisation would have
    // shown the begin too), so the two ran in the order they began, the
    // model's order.
    std::uint64_t began = 0;                  // under the lock
    std::atomic<std::uint64_t> began_seen{0}; // began, for the calls that end
    std::atomic<std::uint64_t> ended{0};
    bool calls_down() const { return ended.load() != began; } // under the lock
    SilentMistakesSeen silent;                                // what it has seen of the mistakes no status shows
};

// What one session of the layer holds, from the startup that makes it
// (once its settings are read and its recording is open) until the next
// startup makes the next: its scenario, its open cameras, its listings, its
// schedule, and the replay's match. Touched under the layer's lock, or by a
// call down of the session that the shutdown and the next startup wait for;
// after its shutdown it stays, empty of cameras and scenario, for the calls
// made before the next startup and for the exit check's replay.
struct Session {
    Session(Checker *checker, Trace *trace) : replay(checker, trace) {}
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() = default;

    Scenario scenario;
    std::vector<std::unique_ptr<OpenCamera>> open;
    std::uint32_t list_calls = 0;
    bool scheduled = false; // the simulated cameras run under schedule=
    ReplayMatch replay;
};

class Layer {
public:
    // The process's layer (layer()) chooses its library below at each
    // startup, from the settings: its own simulated cameras, their replay,
    // or the library TYNC_NEXT names. One made over a library below of its
    // own calls that library's table, as a loaded one's, whatever TYNC_NEXT
    // and TYNC_SIM say of the cameras: a test drives such a layer in its own
    // process, beside others.
    Layer() = default;
    explicit Layer(const NextOperations *below)
        : functions_below_(below), below_(below), next_(&functions_below_), functions_(below), around_(nullptr),
          built_in_(false)
    {
    }
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;
    ~Layer() = default;

    // Every operation of the registry, as the entry points call it: the
    // startup and the shutdown, and the others through the chassis. With
    // maybe_next, the call was made from the next library's code (the entry
    // points tell, made_by_next): one that is the next library's own goes
    // by the chassis (operate_for_next).
    template <Operation operation>
    typename Returns<operation>::type call(const Arguments<operation> &arguments, bool maybe_next);
    void check_at_exit();
    // Around each client's call, through a built-in library below's hooks
    // (see LibraryBelow::before_call), and for a failure of the library's
    // own inside one. A call that stopped waiting for observers at the eager
    // bound says so in the trace.
    void before_call() noexcept
    {
        LibraryBelow *below = around_.load(std::memory_order_acquire);
        if (below != nullptr && below->before_call()) {
            stopped_waiting("schedule observers still running: the call goes on");
        }
    }
    void after_call() noexcept
    {
        LibraryBelow *below = around_.load(std::memory_order_acquire);
        if (below != nullptr && below->after_call()) {
            stopped_waiting("schedule observers still running: the call returns");
        }
    }
    void failed_inside() const noexcept
    {
        if (LibraryBelow *below = around_.load(std::memory_order_acquire)) {
            below->failed_inside();
        }
    }
    // The call has returned to its caller, after after_call.
    void returned() noexcept { recorder_.returned(); }
    // A copy of this library in front of this one has loaded it as its next.
    void behind_layer() { behind_layer_.store(true); }
    // True for a call into this library whose return address, caller, lies
    // in the loaded next library's code: that library calling in, from one
    // of its own threads or from inside a call the layer made to it. A
    // client's observer, which that library calls, makes its own calls from
    // the client's code. In a forked child every call counts as made so
    // (forked()), for it to be answered there.
    bool made_by_next(const void *caller) const noexcept { return loaded_.holds_code(caller); }

    // In a child the process has just forked, on its one thread (an
    // atfork handler, layer.cpp): when the fork came while a session ran,
    // or while a startup, a shutdown or a call was under way, the session
    // and its files are the parent's, and its locks may be held for ever
    // by threads that are gone. From then every call is answered at once,
    // taking none of them and writing into none of the parent's files: a
    // startup answers -8, a shutdown returns, any other call answers -2.
    void forked() noexcept;

    // Takes the lock again when a call down let it go.
    static void relock(std::unique_lock<std::mutex> *lock)
    {
        if (!lock->owns_lock()) {
            lock->lock();
        }
    }

private:
    using State = LibraryState::Stage;
    // The parts reach the layer's state through the layer they are given.
    friend class CameraModelPart;
    friend class LibraryAnswers;
    friend class OpenCameras;
    friend class Registrations;
    friend class SilentMistakes;

    std::int32_t startup(void *reserved);
    void shutdown();
    // The chassis's sequence (layer.cpp) for an operation on the library's
    // cameras.
    template <Operation operation> std::int32_t operate(const Arguments<operation> &arguments);
    // An operation that the next library calls in with (called_back_by_next):
    // its own call, as if it had reached its own entry point, not the
    // client's. In a session it goes down as it came, with the library's own
    // handles and observers; outside one it is answered at once, -2. Nothing
    // of it is checked against the client's rules, followed, traced or
    // recorded: the client did not make it, and a replay will not.
    template <Operation operation> std::int32_t operate_for_next(const Arguments<operation> &arguments);
    // A call made from the next library's code (maybe_next): the next
    // library's own when called_back_by_next says so, else the client's; in
    // a forked child, any call (forked()). Apart, so that the client's call
    // pays for none of it.
    template <Operation operation> TYNC_COLD std::int32_t operate_maybe_for_next(const Arguments<operation> &arguments);
    // Step 1: the call's text, naming its handle by the open camera it names.
    template <Operation operation> void describe(InFlight<operation> *call) const;

    // settings.cpp
    bool read_settings(Scenario *scenario, std::string *bad_item, std::string *reason);
    void read_settings_before_first_startup();
    std::int32_t choose_next(const Scenario &scenario, const Call &call);

    // What a call names: its open camera, and how the trace names its handle.
    OpenCamera *find_open(tync_handle camera) const;
    HandleName name_handle(tync_handle camera, const OpenCamera *open) const;
    // True for a call into the layer made from inside a call the layer made
    // down to the next library, or from the next library's code on any
    // thread, and not from an observer: the next library calling back, never
    // the client. Such a call is never waited for (a startup or shutdown
    // under way may be waiting for it), nor checked as the client's: a
    // startup answers -8 and a shutdown is ignored at once, and any other
    // call made from the library's code (made_by_next) is the library's
    // own (operate_for_next).
    static bool called_back_by_next()
    {
        const ThreadCalls &me = thread_calls;
        return (me.client_calls > 1 || me.next_calling) && !me.in_observer;
    }

    LibraryState library_state() const;
    // A startup refused for its settings (TYNC_ERR_BAD_SCENARIO), before its
    // session chose what it records into: traced only.
    std::int32_t refused_before_recording(const Call &call) noexcept;
    // A call validation did not let go down: reported when it broke a rule,
    // then finished with the verdict's status.
    std::int32_t answer_here(const Call &call, const Verdict &verdict) noexcept;
    // The last step of every call answered: traces and records it, lets the
    // schedule's calls go, checks its answer against the recording in a
    // replay, lets the built-in cameras queue what it raised, and returns
    // status.
    // Inline for a run that nothing traces, records, schedules or replays:
    // one test of each, and the events released.
    std::int32_t finish(const Call &call, std::int32_t status, const Outcome &outcome = Outcome()) noexcept
    {
        if (trace_.on() || recorder_.on() || current_->scheduled || held_.holding() || current_->replay.on()) {
            return finish_noted(call, status, outcome);
        }
        release_events();
        return status;
    }
    std::int32_t finish_noted(const Call &call, std::int32_t status, const Outcome &outcome) noexcept;
    std::int32_t finish_injected(const Call &call, std::int32_t status) noexcept
    {
        Outcome outcome;
        outcome.injected = true;
        return finish(call, status, outcome);
    }
    // Reports the misuse that problem() describes, traces the call, and
    // returns status.
    template <typename Problem>
    TYNC_COLD std::int32_t refuse(Rule rule, const Call &call, std::int32_t status, Problem problem) noexcept
    {
        checker_.report(
            rule,
            [&] {
                return Finding{call.str() + arrow(status), problem()};
            },
            &trace_);
        return finish(call, status);
    }

    // library_side.cpp: the next library's observer calls.
    static void observe_next(tync_handle camera, const char *feature, void *context);
    // Reports an observer call whose context is no registration's.
    TYNC_COLD void report_unknown_context(tync_handle camera, const char *feature, const void *context) noexcept;
    // Reports an observer call with another feature or handle than its
    // registration's.
    TYNC_COLD void report_wrong_arguments(const Registration &registration, tync_handle camera,
                                          const char *feature) noexcept;
    // Reports an observer call of the next library that broke rule, as the
    // trace writes the call (observer [camera] "feature").
    TYNC_COLD void report_observer_call(Rule rule, const HandleName &name, const char *feature,
                                        const char *problem) noexcept;
    // Passes one observer call on to the client's observer: recorded, traced,
    // timed, and one at a time. With from_library, a call the next library
    // makes while another has not returned is reported.
    // given: what the next library passed that was not the registration's,
    // for the recording.
    void pass_on(const Registration *registration, const char *feature, bool from_library,
                 const CalledAmiss &given = CalledAmiss());
    static void pass_on_held(const Registration *registration, const char *feature);
    // At the shutdown, once live_session_ is 0: waits until no observer call
    // that found its session live is still under way.
    void wait_for_observer_calls();

    // With checks=off the layer answers no call itself but a startup or
    // shutdown out of turn: what its checks would refuse goes down as it
    // came, with the next library's handle where the layer knows the
    // camera, else the value the client passed.
    bool passing_through() const { return checker_.off(); }
    LibraryBelow &next() const { return *next_; }
    // Calls an operation down: a built-in library through its object, a
    // library of C functions through its table (built_in_, which call_down
    // has just read, so that each of its paths makes one call).
    template <Operation operation, typename... Down> typename Returns<operation>::type go_down(Down... down) const
    {
        if (built_in_) {
            return NextMember<operation>::object(*next_, down...);
        }
        return (functions_->*NextMember<operation>::member)(down...);
    }
    // Points the calls at a library below (the startup, under the lock).
    void go_down_to(LibraryBelow *next)
    {
        next_ = next;
        functions_ = next->functions();
        built_in_ = functions_ == nullptr;
        around_.store(built_in_ ? next : nullptr, std::memory_order_release);
    }
    TYNC_COLD void stopped_waiting(const char *line) noexcept
    {
        trace_.write([&] { return std::string(line); });
    }
    // Lets the built-in cameras queue what the last call raised.
    void release_events() const noexcept
    {
        if (built_in_) {
            next_->release_events();
        }
    }

    // A forked child's copy of its parent's session (forked()).
    bool parents_session() const;

    // Calls down, without the lock when a loaded library is below, so that
    // it may call an observer that calls back, then records the outcome:
    // record(status) runs before the shutdown may release the camera the
    // call named. Without the lock, record takes it again (relock) before it
    // touches the layer's state, and so does the camera's model when it
    // must undo what it took as answered 0; the other records (a listing's,
    // and a set or run call's that stands) touch none of it, and run without
    // the lock. The simulated cameras call observers on their own thread
    // only, never inside a call, so that in front of them the lock stays
    // held. A call is counted down until its record is done, for the
    // shutdown to wait for: here, or with on_camera by the camera's model
    // (parts/camera_model.cpp, which records calls last).
    template <typename Down, typename Record>
    TYNC_HOT_INLINE std::int32_t call_down(std::unique_lock<std::mutex> *lock, bool on_camera, Down down, Record record)
    {
        if (built_in_) {
            return record(down());
        }
        calls_down_ += on_camera ? 0 : 1;
        lock->unlock();
        const std::int32_t status = record(down());
        if (!on_camera) {
            calls_returned_.fetch_add(1);
        }
        if (shutdown_waiting_.load()) {
            relock(lock);
            idle_.notify_all();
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
    std::atomic<bool> forked_{false};     // a forked child's copy of its parent's session (forked())
    std::atomic<long long> started_by_{}; // the process that started it: a forked child did not
    IssuedHandles issued_;
    // The libraries below, one of which the startup chooses. The layer owns
    // them for as long as it lives, and each starts afresh at its startup:
    // a client thread may still call in after a shutdown, and a recording
    // replayed holds every session of its run.
    cameras::SimulatedCameras cameras_;        // the simulated cameras
    std::unique_ptr<replay::Replay> replayed_; // them playing a recording: made at the first startup that names one
    NextLibrary loaded_;                       // the library TYNC_NEXT names, once loaded
    // A library of C functions below: the loaded one's table, or the one
    // given when the layer was made.
    FunctionsBelow functions_below_{&loaded_.operations()};
    const NextOperations *below_ = nullptr;     // the library below given when the layer was made
    LibraryBelow *next_ = &cameras_;            // where calls go down
    const NextOperations *functions_ = nullptr; // next_'s table, when it is a library of C functions
    // next_ when it is built in, else null: what runs around a call without
    // the lock calls its hooks.
    std::atomic<LibraryBelow *> around_{&cameras_};
    bool built_in_ = true;                      // next_ is the simulated cameras, or their replay
    bool acting_as_next_ = false;               // another copy of this library is in front
    std::atomic<bool> behind_layer_{false};     // that copy has said so (tync_sim_behind_layer)
    bool next_read_ = false;                    // TYNC_NEXT read, at the first startup
    std::string next_named_;                    // what it was then; empty when unset
    std::atomic<std::uint64_t> live_session_{}; // the session, until its shutdown returns; then 0
    std::vector<std::unique_ptr<Registration>> registrations_;
    std::uint64_t order_ = 0;            // registrations answered and commands begun, in order
    std::recursive_mutex observer_turn_; // held by the observer call running now
    // The next library's observer calls that found their session live, from
    // then until they return (library_side.cpp): a shutdown that has ended
    // its session waits until none is left, so that it returns only once no
    // call it passed on still runs, even when the library's own shutdown
    // returned while one of its threads was still making one.
    std::mutex observing_mutex_;
    std::condition_variable observing_ended_;
    std::uint64_t observing_ = 0;  // under observing_mutex_
    ShutdownWatch shutdown_watch_; // reports a shutdown held up by an observer
    // Calls gone down to a loaded library (under the lock), and those of
    // them that have returned and been recorded (without it): a shutdown
    // waits until the two are equal, and until no open camera has a call
    // down (OpenCamera::calls_down).
    std::uint64_t calls_down_ = 0;
    std::atomic<std::uint64_t> calls_returned_{0};
    std::condition_variable idle_;
    std::atomic<bool> shutdown_waiting_{false}; // a shutdown waits for calls down
    // What a call writes and reports, in a session or outside one (a call
    // before the first startup, or after a shutdown, is traced and
    // reported too), and without the lock (a call's return is recorded
    // after the chassis, a report may come from the next library's
    // observer calls): each set up afresh by every startup's settings.
    Trace trace_;
    Trace reports_{"the reports' file"}; // TYNC_SIM's reports=: each report as a JSON line
    Recorder recorder_;
    Checker checker_;
    // The schedule's thread for a loaded library's observer calls, started
    // by a session's startup and stopped by its shutdown; the next
    // library's observer calls reach it without the lock.
    HeldCalls held_{&trace_, &recorder_, pass_on_held};
    // The current session, held in place (no pointer for a call to follow):
    // made by each startup that gets as far as choosing its library below,
    // and before the first startup one that no startup made, for the calls
    // made before it.
    std::optional<Session> current_{std::in_place, &checker_, &trace_};
};

// The process's layer: the one its entry points call, never destroyed. It
// holds the current session (Layer::current_) and what outlives one. The C
// entry points take no context, so this is what the library keeps for the
// whole process (layer.cpp keeps a second pointer to it for the handler a
// forked child runs, set before that handler is registered: a fork during
// the first call of layer() cannot wait there); besides it, only what is
// the process's or a thread's by nature:
//   - the client's report handler (checks.cpp), set for the whole process
//     as a signal handler is;
//   - the contexts the layers have given a library below (library_side.cpp):
//     the layer's observer is one C function for every layer, and an
//     observer call's context is looked up there before it is read, also
//     after its session ended;
//   - per thread: the calls into the library the thread is inside,
//     whether the innermost came from the next library's code, the
//     observer it runs and its time in the library (ThreadCalls,
//     observer_calls.h), and what it knows of its wait for a core
//     (observer_calls.cpp); whether it is an event thread
//     (cameras/event_thread.cpp); one call's results that the simulated
//     cameras carry from its call down to its end, and the thread's calls
//     a schedule counts its points in (cameras/simulated_cameras.cpp); the
//     recorded thread it plays in the replay it called last
//     (recording/replay.cpp), and its number and open calls in the
//     recording it called last (recording/recorder.cpp);
//   - constant tables (the registry, the rules, the standard features, the
//     settings), which hold no state.
Layer &layer();

} // namespace tync_sim

#endif
