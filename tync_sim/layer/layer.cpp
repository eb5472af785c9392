// The layer's sequence for every operation on the library's cameras (the
// chassis, chassis.h, whose steps are listed there), its startup and its
// shutdown. A startup and a shutdown take the chassis's steps where a
// session allows: the startup reads the settings that say whether it
// replays or records before it can match or take a place; in front of a
// loaded library both call down without the layer's lock, keeping out only
// another startup or shutdown; and a shutdown is never refused, only ignored
// when out of turn.
#include "layer/layer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "layer/observer_calls.h"
#include "layer/parts/camera_model.h"
#include "layer/parts/library_answers.h"
#include "layer/parts/open_cameras.h"
#include "layer/parts/registrations.h"
#include "layer/parts/validate.h"
#include "tync_sim.h"

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
#endif

namespace tync_sim {

namespace {

long long process_id()
{
#ifdef _WIN32
    return 0; // no fork on Windows: one process per library
#else
    return getpid();
#endif
}

// The process's layer, for the handler a forked child runs.
Layer *process_layer = nullptr;

} // namespace

Layer &layer()
{
    // Never destroyed: an observer or a client thread may still call in while
    // the process exits.
    static Layer *instance = [] {
        process_layer = new Layer;
#ifndef _WIN32
        pthread_atfork(nullptr, nullptr, [] { process_layer->forked(); });
#endif
        return process_layer;
    }();
    return *instance;
}

void Layer::forked() noexcept
{
    const bool no_startup_or_shutdown = lifecycle_.try_lock();
    const bool no_call = mutex_.try_lock();
    if (no_startup_or_shutdown && no_call && !started_.load()) {
        // Between sessions: the child may start one of its own.
        mutex_.unlock();
        lifecycle_.unlock();
        return;
    }
    // Both locks stay held, by this thread or by one of the parent's that is
    // gone. Every call of the child now counts as made by the next library,
    // and so takes the closer look, where forked_ answers it before it takes
    // any lock: the calls of a process that never forks pay nothing for it.
    forked_.store(true);
    loaded_.take_every_call();
    around_.store(nullptr, std::memory_order_release); // nothing around a call
    recorder_.leave_to_parent();
}

bool Layer::parents_session() const
{
    return forked_.load(std::memory_order_relaxed) || (started_.load() && started_by_.load() != process_id());
}

// ---- Validation ------------------------------------------------------------

OpenCamera *Layer::find_open(tync_handle camera) const
{
    if (state_ != State::running || camera == nullptr) {
        return nullptr;
    }
    for (const auto &open : current_->open) {
        if (open->handle == camera) {
            return open.get();
        }
    }
    return nullptr;
}

HandleName Layer::name_handle(tync_handle camera, const OpenCamera *open) const
{
    HandleName name;
    if (camera == nullptr) {
        return name;
    }
    if (open != nullptr) {
        name.kind = HandleName::open;
        name.camera_id = open->id.c_str();
        return name;
    }
    name.kind = issued_.find(camera, &name.session, &name.camera_id) ? HandleName::stale : HandleName::unknown;
    name.value = camera;
    return name;
}

LibraryState Layer::library_state() const
{
    LibraryState library;
    library.stage = state_;
    library.session = session_;
    library.out_of_session_quietly =
        state_ != State::running && ((state_ == State::stopping && inside_observer()) || called_back_by_next());
    library.issued = &issued_;
    return library;
}

std::int32_t Layer::answer_here(const Call &call, const Verdict &verdict) noexcept
{
    if (verdict.reported()) {
        checker_.report(
            verdict.rule,
            [&] {
                if (verdict.problem_lost) {
                    throw std::bad_alloc(); // the report is cut short, as one without memory for its text is
                }
                return Finding{call.str() + arrow(verdict.status), verdict.problem};
            },
            &trace_);
    }
    Outcome outcome;
    outcome.injected = verdict.injected;
    return finish(call, verdict.status, outcome);
}

std::int32_t Layer::finish_noted(const Call &call, std::int32_t status, const Outcome &outcome) noexcept
{
    trace_.write([&] { return call.str() + arrow(status); });
    recorder_.call(call, status, outcome);
    if (current_->scheduled && built_in_ && call.is(Operation::run_command)) {
        note_schedule(&trace_, &recorder_);
    }
    if (held_.holding()) {
        held_.release(false);
    }
    current_->replay.answered(call, status);
    release_events(); // after the line: the trace shows a call before the observer calls it causes
    return status;
}

// A startup refused for its settings, before this session chose what it
// records into: traced, and written into no recording, not even the one an
// earlier session of the process left open.
std::int32_t Layer::refused_before_recording(const Call &call) noexcept
{
    trace_.write([&] { return call.str() + arrow(TYNC_ERR_BAD_SCENARIO); });
    return TYNC_ERR_BAD_SCENARIO;
}

void Layer::wait_for_calls_down(std::unique_lock<std::mutex> *lock)
{
    shutdown_waiting_.store(true);
    idle_.wait(*lock, [this] {
        return calls_returned_.load() == calls_down_ &&
               std::none_of(current_->open.begin(), current_->open.end(),
                            [](const std::unique_ptr<OpenCamera> &open) { return open->calls_down(); });
    });
    shutdown_waiting_.store(false);
}

// ---- The session -----------------------------------------------------------

std::int32_t Layer::startup(void *reserved)
{
    if (parents_session()) {
        return TYNC_ERR_ALREADY_STARTED; // the parent's session runs, in the parent
    }
    Call call(Operation::startup);
    call.pointer(reserved);
    // In a replay a startup out of turn is matched as it comes; another
    // once the settings it reads have said whether it replays.
    if (inside_observer()) {
        // An observer runs only while the library does.
        std::lock_guard<std::mutex> lock(mutex_);
        recorder_.begin(&call);
        if (const std::int32_t diverged = current_->replay.match(call)) {
            return finish(call, diverged);
        }
        return refuse(Rule::already_started, call, TYNC_ERR_ALREADY_STARTED,
                      [] { return std::string("tync_startup was called from an observer, while the library runs"); });
    }
    if (called_back_by_next()) {
        // The next library, from inside a call the layer made to it, holds
        // the startup or shutdown under way: answered at once, never waited.
        std::lock_guard<std::mutex> lock(mutex_);
        recorder_.begin(&call);
        return finish(call, TYNC_ERR_ALREADY_STARTED);
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ != State::stopped) {
        recorder_.begin(&call);
        if (const std::int32_t diverged = current_->replay.match(call)) {
            return finish(call, diverged);
        }
        return refuse(Rule::already_started, call, TYNC_ERR_ALREADY_STARTED,
                      [&] { return "the library is already started, by session " + std::to_string(session_); });
    }

    // The session's settings: read here once, and kept until the next startup.
    Scenario scenario;
    std::string bad_item;
    std::string reason;
    if (!read_settings(&scenario, &bad_item, &reason)) {
        try {
            std::string message = "tync: TYNC_SIM: bad item ";
            append_quoted(&message, bad_item.c_str());
            write_error_line(message + ": " + reason + "\n");
        } catch (const std::bad_alloc &) {
            static const char kShort[] = "tync: TYNC_SIM: a bad item (its text could not be made for want of memory)\n";
            write_error_line(kShort, sizeof kShort - 1);
        }
        return refused_before_recording(call);
    }
    // A new recording begins with this startup: its place is taken once
    // the file is open.
    if (!acting_as_next_ && !recorder_.start(scenario.replay)) {
        return refused_before_recording(call);
    }
    recorder_.begin(&call);
    // The session begins here: no call of the last one is still down (a
    // call passed through with checks=off may be, between sessions).
    wait_for_calls_down(&lock);
    current_.emplace(&checker_, &trace_);
    if (const std::int32_t refused = choose_next(scenario, call)) {
        return refused;
    }
    if (const std::int32_t diverged = current_->replay.match(call)) {
        return finish(call, diverged);
    }
    if (const std::int32_t failure = current_->replay.injected(scenario, Operation::startup, nullptr)) {
        return finish_injected(call, failure);
    }
    if (reserved != nullptr) {
        return refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
                      [] { return std::string("reserved is not null, where tync.h wants null: tync_startup(NULL)"); });
    }
    // In front of a loaded library a schedule holds its observer calls on a
    // thread of the layer's own, which is made first: nothing can fail after
    // the library has started.
    if (!built_in_ && scenario.camera.schedule.set() && !held_.start(scenario.camera.schedule)) {
        return finish(call, TYNC_ERR_INTERNAL);
    }
    // Nothing has changed yet: a next library that fails to start leaves the
    // layer stopped. A loaded library starts without the layer's lock, so
    // that a call it makes back into the layer is answered (lifecycle_ keeps
    // every other startup and shutdown out meanwhile).
    std::int32_t answered = TYNC_OK;
    if (built_in_) {
        answered = next().startup(nullptr);
    } else {
        lock.unlock();
        answered = next().startup(nullptr);
        lock.lock();
    }
    const std::int32_t status = LibraryAnswers::check_status(*this, Operation::startup, call, answered);
    if (status != TYNC_OK) {
        held_.stop();
        return finish(call, status);
    }
    current_->scenario = std::move(scenario);
    session_ = next_session(session_);
    state_ = State::running;
    live_session_.store(session_);
    started_by_.store(process_id());
    started_.store(true);
    finish(call, TYNC_OK);
    current_->scheduled = !current_->replay.on() && current_->scenario.camera.schedule.set();
    if (current_->scheduled) {
        // The schedule is part of the run: the trace and the recording say it.
        const Schedule &schedule = current_->scenario.camera.schedule;
        try {
            std::string line = "schedule " + schedule.name();
            trace_.write([&] { return line; });
            recorder_.comment(line);
        } catch (const std::bad_alloc &) {
            // Said nowhere; the schedule holds all the same.
        }
    }
    return TYNC_OK;
}

void Layer::shutdown()
{
    // A forked child's copy of a running session is its parent's: its threads
    // and files are there, and the child leaves them alone.
    if (parents_session()) {
        return;
    }
    Call call(Operation::shutdown);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        recorder_.begin(&call);
        current_->replay.match(call); // after a divergence, too, the shutdown ends the session
    }
    const auto ignored = [&](Rule rule, const char *problem) {
        checker_.report(
            rule,
            [&] {
                return Finding{call.str(), problem};
            },
            &trace_);
        trace_.write([&] { return call.str() + " ignored"; });
        recorder_.shutdown(call);
    };
    if (called_back_by_next()) {
        trace_.write([&] { return call.str() + " ignored"; });
        recorder_.shutdown(call);
        return; // the next library's, from inside its startup or shutdown: answered at once
    }
    // From inside an observer the shutdown would wait for itself.
    if (inside_observer()) {
        return ignored(Rule::shutdown_in_observer,
                       "tync_shutdown was called from an observer; it would wait for that observer to return, so "
                       "it is ignored");
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    bool observed = false; // an observer is registered that the library below may call during its shutdown
    {
        std::unique_lock<std::mutex> lock(mutex_);
        read_settings_before_first_startup();
        if (state_ != State::running) {
            return ignored(Rule::shutdown_not_started,
                           session_ == 0 ? "the library was never started" : "the library is already shut down");
        }
        // From here every call answers "not started", also from observers.
        state_ = State::stopping;
        started_.store(false);
        // Calls already down finish first, and release what they raised.
        wait_for_calls_down(&lock);
        observed = std::any_of(
            registrations_.begin(), registrations_.end(), [this](const std::unique_ptr<Registration> &registration) {
                return registration->session == session_ && registration->state.load() == Registration::registered;
            });
    }
    // The next library stops without the lock: observers still being
    // delivered hold camera handles and may call in with them, so the cameras
    // are released only once the last observer has returned.
    shutdown_watch_.start(checker_.off() ? std::chrono::nanoseconds() : checker_.observer_budget(), &checker_, &trace_,
                          built_in_ ? next_ : nullptr, observed);
    next().shutdown();
    held_.stop();           // the calls held back are made before the shutdown returns
    live_session_.store(0); // an observer call from here on comes after the shutdown
    // A library may return from its shutdown with one of its threads still
    // making an observer call: the client's observer returns first. The
    // watch goes on meanwhile, to say what the shutdown waits for.
    wait_for_observer_calls();
    shutdown_watch_.stop();
    std::unique_lock<std::mutex> lock(mutex_);
    wait_for_calls_down(&lock);
    // An event that a replay did not deliver is the replay's divergence, not
    // the recorded library's loss.
    if (!current_->replay.on() || current_->replay.delivered_all(call.str())) {
        CameraModelPart::check_lost_events(*this, call);
    }
    current_->open.clear();
    if (built_in_) {
        // The built-in cameras call no observer once their shutdown has
        // returned; a loaded library's registrations of earlier sessions stay.
        const std::uint64_t ended = session_;
        registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                            [ended](const std::unique_ptr<Registration> &registration) {
                                                return registration->session == ended;
                                            }),
                             registrations_.end());
    }
    current_->scenario = Scenario();
    state_ = State::stopped;
    trace_.write([&] { return call.str(); });
    if (current_->replay.on()) {
        current_->replay.unplayed(call.str(), false);
    }
    recorder_.shutdown(call);
    // Between sessions the layer keeps no regular file open (a pipe stays
    // open for its reader): a process may unload the library, which then
    // stays in memory (see CMakeLists.txt).
    recorder_.pause();
    trace_.pause();
    reports_.pause();
}

// Run once every exit handler and static destructor of the client has run
// (see entry_points.cpp): only a process that started the library and ends
// with it still started is reported. In a replay, whatever of the recording
// was never played is reported too.
void Layer::check_at_exit()
{
    // A forked child's copy of a running session is its parent's, locks
    // included: a lock that another of the parent's threads held at the
    // fork stays held in the child for ever. Its exit takes none of them, and
    // leaves the parent's recording to the parent.
    if (parents_session()) {
        return;
    }
    if (started_.load() && !checker_.ending_process()) {
        checker_.report(
            Rule::no_shutdown,
            [] {
                return Finding{"exit", "the process is ending with the library still started"};
            },
            &trace_);
    }
    if (current_->replay.on() && !started_.load()) {
        current_->replay.unplayed("exit", true);
    }
    recorder_.drain();
}

// ---- The chassis -------------------------------------------------------------

template <Operation operation> void Layer::describe(InFlight<operation> *call) const
{
    call->args.apply([&](auto... arguments) {
        const auto add = [&](auto argument) {
            if constexpr (std::is_same<decltype(argument), tync_handle>::value) {
                call->open = find_open(argument);
                call->call.handle(name_handle(argument, call->open));
            } else {
                describe_argument(&call->call, argument);
            }
        };
        (add(arguments), ...);
    });
}

namespace {

// The parts, in the order their hooks run.
struct Parts {
    LibraryAnswers answers; // first after the call down: the others read the status it checked
    OpenCameras open_cameras;
    Registrations registrations;
    CameraModelPart camera_model; // last before the call down, and last of all
    SilentMistakes silent_mistakes;
};

template <typename Flight> void before_down(Layer &layer, Parts &parts, Flight &call)
{
    before_down_of(parts.open_cameras, layer, call, 0);
    if (call.status == TYNC_OK) {
        before_down_of(parts.registrations, layer, call, 0);
    }
    if (call.status == TYNC_OK) {
        before_down_of(parts.camera_model, layer, call, 0);
    }
}

template <typename Flight> void after_down(Layer &layer, Parts &parts, Flight &call)
{
    after_down_of(parts.answers, layer, call, 0);
    after_down_of(parts.open_cameras, layer, call, 0);
    after_down_of(parts.registrations, layer, call, 0);
    after_down_of(parts.silent_mistakes, layer, call, 0);
}

} // namespace

template <Operation operation> std::int32_t Layer::operate(const Arguments<operation> &arguments)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    InFlight<operation> call(arguments);
    call.lock = &lock;
    describe(&call);

    // The replay's match, validation as one decision, the recording's place.
    const Verdict verdict = [&] {
        if (const std::int32_t diverged = current_->replay.match(call.call)) {
            return answered_here(diverged);
        }
        if (passing_through()) {
            return only_injected(current_->replay.injected(current_->scenario, &current_->list_calls, call));
        }
        const LibraryState library = library_state();
        const std::int32_t failure = current_->replay.injected(current_->scenario, &current_->list_calls, call);
        return validate(library, failure, call);
    }();
    recorder_.begin(&call.call);
    if (!verdict.goes_down()) {
        return answer_here(call.call, verdict);
    }

    // What the record cannot fail on, under the lock; then down, and back.
    Parts parts;
    before_down(*this, parts, call);
    if (call.status != TYNC_OK) {
        return finish(call.call, call.status);
    }
    return call_down(
        &lock, call.on_camera,
        [&] { return call.down.apply([&](auto... down) { return go_down<operation>(down...); }); },
        [&](std::int32_t answered) {
            if (call.record_locked) {
                relock(&lock);
            }
            call.status = answered;
            after_down(*this, parts, call);
            call.status = finish(call.call, call.status, call.outcome);
            settle_of(parts.camera_model, *this, call, 0);
            return call.status;
        });
}

template <Operation operation> std::int32_t Layer::operate_for_next(const Arguments<operation> &arguments)
{
    LibraryBelow *below = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::running) {
            return TYNC_ERR_NOT_STARTED;
        }
        below = next_;
    }
    return arguments.apply([&](auto... given) { return NextMember<operation>::object(*below, given...); });
}

template <Operation operation> std::int32_t Layer::operate_maybe_for_next(const Arguments<operation> &arguments)
{
    if (forked_.load(std::memory_order_relaxed)) {
        return TYNC_ERR_NOT_STARTED; // a forked child's: the session is its parent's
    }
    return called_back_by_next() ? operate_for_next(arguments) : operate(arguments);
}

template <Operation operation>
typename Returns<operation>::type Layer::call(const Arguments<operation> &arguments, [[maybe_unused]] bool maybe_next)
{
    if constexpr (operation == Operation::startup) {
        return startup(arguments.reserved);
    } else if constexpr (operation == Operation::shutdown) {
        shutdown();
    } else {
        if (maybe_next) {
            return operate_maybe_for_next(arguments);
        }
        return operate(arguments);
    }
}

#define TYNC_SIM_LAYER_CALL(name, ...)                                                                                 \
    template Returns<Operation::name>::type Layer::call(const Arguments<Operation::name> &, bool);
TYNC_SIM_OPERATIONS(TYNC_SIM_LAYER_CALL)
#undef TYNC_SIM_LAYER_CALL

} // namespace tync_sim
