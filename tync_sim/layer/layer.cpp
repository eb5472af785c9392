// The layer's seven operations. The five on the library's cameras take the
// same steps, in this order (admit() in layer.h takes the first three):
//   1. the replay's match: in a replay, the call must be the one the
//      recording holds next for this thread;
//   2. validation (validation.cpp): the library's state, the scenario's
//      injected failure (answered with the injected code and not passed on;
//      an injected -9 from the listing is the one that goes down, see
//      list_cameras), the handle and the arguments. With checks=off this is
//      one decision: nothing is validated but the injection;
//   3. the call's place in the recording. A call the verdict stops is then
//      reported when it broke a rule, and answered here;
//   4. down through the dispatch table, without the layer's lock when a
//      loaded library is below, after what the record cannot fail on is
//      made ready (the open camera; the registration, which the next
//      library's observer calls need before the call returns);
//   5. the outcome recorded: what the layer must know of it (the handles it
//      issued, the registrations' answers), and finish(), which writes the
//      call's trace line and its recording line, so that nothing after the
//      outcome can change them, checks the answer against the recording in
//      a replay, lets the built-in cameras queue what the call raised, and,
//      under a schedule in front of a loaded library, lets go the observer
//      calls held until this call. A set or run call then settles tync.h's
//      camera model, which took the call as answered 0 before it went down
//      (library_side.cpp): without the lock when it was, alone.
// A startup and a shutdown take these steps where a session allows: the
// startup reads the settings that say whether it replays or records before
// it can match or take a place; in front of a loaded library both call down
// without the layer's lock, keeping out only another startup or shutdown;
// and a shutdown is never refused, only ignored when out of turn.
#include "layer/layer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "cameras/simulated_cameras.h"
#include "layer/observer_calls.h"
#include "recording/replay.h"
#include "tync_sim.h"

#ifndef _WIN32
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

} // namespace

Layer &layer()
{
    // Never destroyed: an observer or a client thread may still call in while
    // the process exits.
    static Layer *instance = new Layer;
    return *instance;
}

// ---- Validation ------------------------------------------------------------

OpenCamera *Layer::find_open(tync_handle camera) const
{
    if (state_ != State::running || camera == nullptr) {
        return nullptr;
    }
    for (const auto &open : open_) {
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

std::int32_t Layer::finish(const Call &call, std::int32_t status, const Outcome &outcome) noexcept
{
    trace_.write([&] { return call.str() + arrow(status); });
    recorder_.call(call, status, outcome);
    if (scheduled_ && built_in_ && call.is(Operation::run_command)) {
        note_schedule();
    }
    if (holding_.load()) {
        release_held(false);
    }
    if (replaying_) {
        std::string recorded;
        bool same = true;
        try {
            same = replay::answered(status, &recorded);
        } catch (const std::bad_alloc &) {
            same = true; // no room to say how: the replay goes on
        }
        if (!same) {
            report_divergence(call, status, recorded);
        }
    }
    release_events(); // after the line: the trace shows a call before the observer calls it causes
    return status;
}

// Where the schedule put the events the command just answered raised: a
// trace line and a comment in the recording for each.
void Layer::note_schedule() noexcept
{
    try {
        const std::string notes = cameras::take_schedule_notes();
        for (std::size_t begin = 0; begin < notes.size();) {
            const std::size_t end = notes.find('\n', begin);
            std::string note = "schedule " + notes.substr(begin, end - begin);
            trace_.write([&] { return note; });
            recorder_.comment(note);
            begin = end == std::string::npos ? notes.size() : end + 1;
        }
    } catch (const std::bad_alloc &) {
        // The notes are lost; the events keep their points.
    }
}

std::int32_t Layer::injected(Operation operation, const char *feature) const
{
    if (replaying_) {
        const recording::CallLine *recorded = replay::current();
        return recorded != nullptr && recorded->injected ? recorded->status : 0;
    }
    return scenario_.failure(operation, feature);
}

std::int32_t Layer::injected_listing(std::uint32_t number) const
{
    return replaying_ ? injected(Operation::list_cameras, nullptr) : scenario_.listing_failure(number);
}

std::int32_t Layer::match_in_replay(const Call &call)
{
    std::string recorded;
    replay::Match match = replay::Match::after_divergence;
    try {
        match = replay::match(call, &recorded);
    } catch (const std::bad_alloc &) {
        // The replay cannot go on, and it is not the client's doing.
        replay::starve();
        return TYNC_ERR_OUT_OF_MEMORY;
    }
    switch (match) {
    case replay::Match::same:
        return TYNC_OK;
    case replay::Match::diverged:
        report_divergence(call, TYNC_ERR_INTERNAL, recorded);
        return TYNC_ERR_INTERNAL;
    case replay::Match::after_divergence:
        break;
    }
    return TYNC_ERR_INTERNAL;
}

void Layer::report_divergence(const Call &call, std::int32_t status, const std::string &recorded) noexcept
{
    const bool shutdown = call.is(Operation::shutdown);
    checker_.report(
        Rule::replay_diverged,
        [&] {
            return Finding{shutdown ? call.str() : call.str() + arrow(status),
                           "the replay went another way than its recording: " + recorded +
                               (shutdown ? "; the shutdown ends the session all the same, and every later call but "
                                           "tync_shutdown answers -1"
                                         : "; this call and every later one but tync_shutdown answer -1")};
        },
        &trace_);
}

void Layer::wait_for_calls_down(std::unique_lock<std::mutex> *lock)
{
    shutdown_waiting_.store(true);
    idle_.wait(*lock, [this] {
        return calls_returned_.load() == calls_down_ &&
               std::none_of(open_.begin(), open_.end(),
                            [](const std::unique_ptr<OpenCamera> &open) { return open->calls_down(); });
    });
    shutdown_waiting_.store(false);
}

// ---- The session -----------------------------------------------------------

std::int32_t Layer::startup(void *reserved)
{
    Call call(Operation::startup);
    call.pointer(reserved);
    // In a replay a startup out of turn is matched as it comes; another
    // once the settings it reads have said whether it replays.
    if (inside_observer()) {
        // An observer runs only while the library does.
        std::lock_guard<std::mutex> lock(mutex_);
        recorder_.begin(&call);
        if (const std::int32_t diverged = match_replayed(call)) {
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
        if (const std::int32_t diverged = match_replayed(call)) {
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
        return finish(call, TYNC_ERR_BAD_SCENARIO);
    }
    // A new recording begins with this startup: its place is taken once
    // the file is open.
    if (!acting_as_next_ && !recorder_.start(scenario.replay)) {
        return finish(call, TYNC_ERR_BAD_SCENARIO);
    }
    recorder_.begin(&call);
    if (const std::int32_t refused = choose_next(scenario, call)) {
        return refused;
    }
    if (const std::int32_t diverged = match_replayed(call)) {
        return finish(call, diverged);
    }
    if (const std::int32_t failure =
            replaying_ ? injected(Operation::startup, nullptr) : scenario.failure(Operation::startup, nullptr)) {
        return finish_injected(call, failure);
    }
    if (reserved != nullptr) {
        return refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
                      [] { return std::string("reserved is not null, where tync.h wants null: tync_startup(NULL)"); });
    }
    // In front of a loaded library a schedule holds its observer calls on a
    // thread of the layer's own, which is made first: nothing can fail after
    // the library has started.
    if (!built_in_ && scenario.camera.schedule.set() && !start_holding(scenario.camera.schedule)) {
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
    const std::int32_t status = check_next_status(Operation::startup, call, answered);
    if (status != TYNC_OK) {
        stop_holding();
        return finish(call, status);
    }
    scenario_ = std::move(scenario);
    list_calls_ = 0;
    session_ = next_session(session_);
    state_ = State::running;
    live_session_.store(session_);
    started_by_.store(process_id());
    started_.store(true);
    finish(call, TYNC_OK);
    scheduled_ = !replaying_ && scenario_.camera.schedule.set();
    if (scheduled_) {
        // The schedule is part of the run: the trace and the recording say it.
        const Schedule &schedule = scenario_.camera.schedule;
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
    if (started_.load() && started_by_.load() != process_id()) {
        return;
    }
    Call call(Operation::shutdown);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        recorder_.begin(&call);
        match_replayed(call); // after a divergence, too, the shutdown ends the session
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
    }
    // The next library stops without the lock: observers still being
    // delivered hold camera handles and may call in with them, so the cameras
    // are released only once the last observer has returned.
    shutdown_watch_.start(checker_.off() ? std::chrono::nanoseconds() : checker_.observer_budget(), &checker_, &trace_,
                          built_in_);
    next().shutdown();
    stop_holding(); // the calls held back are made before the shutdown returns
    shutdown_watch_.stop();
    live_session_.store(0); // an observer call from here on comes after the shutdown
    std::unique_lock<std::mutex> lock(mutex_);
    wait_for_calls_down(&lock);
    check_lost_events(call);
    open_.clear();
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
    scenario_ = Scenario();
    state_ = State::stopped;
    trace_.write([&] { return call.str(); });
    if (replaying_) {
        report_unplayed(call.str(), false);
    }
    recorder_.shutdown(call);
    // Between sessions the layer keeps no regular file open (a pipe stays
    // open for its reader): a process may unload the library, which then
    // stays in memory (see CMakeLists.txt).
    recorder_.pause();
    trace_.pause();
}

// Run once every exit handler and static destructor of the client has run
// (see entry_points.cpp): only a process that started the library and ends
// with it still started is reported.
// In a replay, at the shutdown that ends the recording's last session, or at
// the process's exit: whatever of the recording was never played.
void Layer::report_unplayed(const std::string &where, bool at_exit) noexcept
{
    std::string first;
    std::size_t remaining = 0;
    bool short_of_it = false;
    try {
        short_of_it = replay::unplayed(at_exit, &first, &remaining);
    } catch (const std::bad_alloc &) {
        short_of_it = false; // no room to say what: the replay ends quietly
    }
    if (!short_of_it) {
        return;
    }
    checker_.report(
        Rule::replay_diverged,
        [&] {
            return Finding{where, std::string("the replay went another way than its recording: the ") +
                                      (at_exit ? "process is ending" : "run ended") +
                                      " before the recording did, and " + std::to_string(remaining) +
                                      " of its calls and observer calls were never played, the first " + first};
        },
        &trace_);
}

void Layer::check_at_exit()
{
    if (started_.load() && started_by_.load() == process_id() && !checker_.ending_process()) {
        checker_.report(
            Rule::no_shutdown,
            [] {
                return Finding{"exit", "the process is ending with the library still started"};
            },
            &trace_);
    }
    if (replaying_ && !started_.load()) {
        report_unplayed("exit", true);
    }
    recorder_.drain();
}

// ---- Cameras -----------------------------------------------------------------

std::int32_t Layer::list_cameras(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found,
                                 std::uint32_t entry_size)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    Call call(Operation::list_cameras);
    call.pointer(cameras).number(capacity).pointer(found).number(entry_size);

    // 1-3. An injected -9 behaves as the status does by contract, so that a
    // client's path for it can run: it is not answered here but goes down,
    // and the listing answers -9 with more cameras found than the array
    // holds, the array filled completely (but where no -9 can be true,
    // below).
    bool more_data = false;
    const Verdict verdict = admit(
        &call,
        [&] {
            const std::int32_t failure = injected_listing(++list_calls_);
            more_data = failure == TYNC_ERR_MORE_DATA;
            return more_data ? TYNC_OK : failure;
        },
        [&](const LibraryState &library, std::int32_t failure) {
            return validate_list_cameras(library, failure, cameras, capacity, found, entry_size);
        });
    if (!verdict.goes_down()) {
        return answer_here(call, verdict);
    }

    // 4-5.
    const bool checked = !passing_through();
    return call_down(
        &lock, false, [&] { return next().list_cameras(cameras, capacity, found, entry_size); },
        [&](std::int32_t answered) {
            std::int32_t status = more_data ? answered : check_next_status(Operation::list_cameras, call, answered);
            Outcome outcome;
            if (more_data && (status == TYNC_OK || status == TYNC_ERR_MORE_DATA) && cameras != nullptr &&
                found != nullptr && *found >= capacity) {
                // With a null array, or fewer cameras than the array holds,
                // no -9 can be true: the listing's own answer stands.
                status = TYNC_ERR_MORE_DATA;
                *found = *found > capacity ? *found : capacity == UINT32_MAX ? UINT32_MAX : capacity + 1;
                outcome.injected = true;
            }
            if (checked && status == TYNC_OK && cameras != nullptr) {
                // The simulated cameras make every ID before they write a
                // record: the walk over the entries is spent only on a
                // loaded library.
                check_next_list(call, cameras, capacity, *found, !built_in_);
            }
            if (checked && status == TYNC_ERR_MORE_DATA && !outcome.injected && found != nullptr &&
                (cameras == nullptr || *found <= capacity)) {
                report_false_more_data(call, capacity, *found, cameras == nullptr);
            }
            if ((status == TYNC_OK || status == TYNC_ERR_MORE_DATA) && found != nullptr) {
                outcome.found = found;
                outcome.cameras = cameras;
                outcome.filled = cameras == nullptr ? 0 : *found < capacity ? *found : capacity;
            }
            return finish(call, status, outcome);
        });
}

std::int32_t Layer::open_camera(const char *id, std::uint32_t access, tync_handle *camera)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    Call call(Operation::open_camera);
    call.text(id).number(access).pointer(camera);

    // 1-3.
    const Verdict verdict = admit(
        &call, [&] { return injected(Operation::open_camera, nullptr); },
        [&](const LibraryState &library, std::int32_t failure) {
            return validate_open_camera(library, failure, id, access, camera);
        });
    if (!verdict.goes_down()) {
        return answer_here(call, verdict);
    }

    // 4-5. A call the layer can give no handle for (with checks=off only)
    // goes down as it came.
    if (state_ != State::running || id == nullptr || camera == nullptr) {
        return call_down(
            &lock, false, [&] { return next().open_camera(id, access, camera); },
            [&](std::int32_t answered) {
                const std::int32_t status = check_next_status(Operation::open_camera, call, answered);
                Outcome outcome;
                outcome.opened = status == TYNC_OK && camera != nullptr;
                outcome.handle_id = outcome.opened && *camera != nullptr ? id : nullptr;
                return finish(call, status, outcome);
            });
    }
    // Everything that the record could fail on is made ready first.
    std::unique_ptr<OpenCamera> opened;
    std::string issued_id;
    try {
        opened = std::make_unique<OpenCamera>();
        opened->id = id;
        issued_id = id;
    } catch (const std::bad_alloc &) {
        return finish(call, TYNC_ERR_OUT_OF_MEMORY);
    }
    tync_handle theirs = nullptr;
    return call_down(
        &lock, false, [&] { return next().open_camera(id, access, &theirs); },
        [&](std::int32_t answered) {
            relock(&lock);
            const std::int32_t status = check_next_status(Operation::open_camera, call, answered);
            if (status != TYNC_OK) {
                return finish(call, status);
            }
            Outcome outcome;
            outcome.opened = true;
            if (theirs == nullptr) {
                report_no_handle(call);
                *camera = nullptr;
                return finish(call, TYNC_OK, outcome);
            }
            OpenCamera *sharing = nullptr;
            for (const auto &open : open_) {
                if (open->next_handle == theirs && open->id == id) {
                    *camera = open->handle; // already open: the same handle again
                    outcome.handle_id = open->id.c_str();
                    return finish(call, TYNC_OK, outcome);
                }
                sharing = open->next_handle == theirs ? open.get() : sharing;
            }
            if (sharing != nullptr) {
                // Another camera's handle: this camera gets its own all the
                // same, and neither model can be followed any more.
                report_shared_handle(call, *sharing);
                sharing->model_known = false;
                opened->model_known = false;
            }
            if (issued_.full(session_)) {
                return finish(call, TYNC_ERR_OUT_OF_MEMORY); // no handle left for this session
            }
            try {
                issued_.reserve(session_);
                open_.push_back(nullptr);
            } catch (const std::bad_alloc &) {
                // The next library's camera stays open; the next open of it
                // gets it again.
                return finish(call, TYNC_ERR_OUT_OF_MEMORY);
            }
            opened->next_handle = theirs;
            opened->handle = static_cast<tync_handle>(issued_.issue(session_, std::move(issued_id)));
            *camera = opened->handle;
            open_.back() = std::move(opened);
            outcome.handle_id = open_.back()->id.c_str();
            return finish(call, TYNC_OK, outcome);
        });
}

std::int32_t Layer::set_enum_feature(tync_handle camera, const char *feature, const char *entry)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    OpenCamera *open = find_open(camera);
    Call call(Operation::set_enum_feature);
    call.handle(name_handle(camera, open)).text(feature).text(entry);

    // 1-3. The standard feature it names is looked up once, for the check
    // and for the camera's model.
    const standard::Feature *known = nullptr;
    const Verdict verdict = admit(
        &call, [&] { return injected(Operation::set_enum_feature, feature); },
        [&](const LibraryState &library, std::int32_t failure) {
            known = feature != nullptr ? standard::find(feature) : nullptr;
            return validate_set_enum_feature(library, failure, camera, open != nullptr, feature, known, entry);
        });
    if (!verdict.goes_down()) {
        return answer_here(call, verdict);
    }

    // 4-5.
    tync_handle down = theirs(camera, open);
    const bool modelled = open != nullptr && !passing_through();
    const ModelCall begun = modelled ? model_begin(open, known, entry) : ModelCall();
    return call_down(
        &lock, modelled, [&] { return next().set_enum_feature(down, feature, entry); },
        [&](std::int32_t answered) {
            const std::int32_t status = finish(call, check_next_status(Operation::set_enum_feature, call, answered));
            if (modelled) {
                model_end(open, begun, status, &lock);
            }
            return status;
        });
}

std::int32_t Layer::register_feature_observer(tync_handle camera, const char *feature, tync_observer observer,
                                              void *context)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    OpenCamera *open = find_open(camera);
    Call call(Operation::register_feature_observer);
    call.handle(name_handle(camera, open))
        .text(feature)
        .pointer(reinterpret_cast<const void *>(observer))
        .pointer(context);

    // 1-3.
    const standard::Feature *known = nullptr;
    const Verdict verdict = admit(
        &call, [&] { return injected(Operation::register_feature_observer, feature); },
        [&](const LibraryState &library, std::int32_t failure) {
            known = feature != nullptr ? standard::find(feature) : nullptr;
            return validate_register_feature_observer(library, failure, camera, open != nullptr, feature, known,
                                                      observer);
        });
    if (!verdict.goes_down()) {
        return answer_here(call, verdict);
    }

    // 4. A camera the layer knows gets the layer's observer, so that the
    // client's is called with the client's handle and checked; anything else
    // (passing through) goes down as it came. The registration that the
    // layer's observer is called with is made before the call goes down: the
    // next library may call it before the call returns.
    const bool layered = open != nullptr && observer != nullptr && feature != nullptr;
    tync_handle down = theirs(camera, open);
    tync_observer down_observer = observer;
    void *down_context = context;
    bool duplicate = false;
    if (layered) {
        try {
            for (const auto &registered : open->observers) {
                duplicate = duplicate || (registered.feature == feature && registered.function == observer &&
                                          registered.context == context);
            }
            auto made = std::make_unique<Registration>();
            made->function = observer;
            made->context = context;
            made->camera = camera;
            made->camera_id = open->id;
            made->session = session_;
            made->recorded = recorder_.current();
            made->event = known != nullptr && known->type == standard::Type::event ? known->event : -1;
            registrations_.push_back(std::move(made));
        } catch (const std::bad_alloc &) {
            return finish(call, TYNC_ERR_OUT_OF_MEMORY);
        }
        down_observer = observe_next;
        down_context = registrations_.back().get();
    }
    // 5.
    return call_down(
        &lock, false, [&] { return next().register_feature_observer(down, feature, down_observer, down_context); },
        [&](std::int32_t answered) {
            relock(&lock);
            const std::int32_t status = check_next_status(Operation::register_feature_observer, call, answered);
            if (layered) {
                auto *registration = static_cast<Registration *>(down_context);
                registration->state.store(status == TYNC_OK ? Registration::registered : Registration::failed);
                if (status == TYNC_OK) {
                    registration->since = ++order_;
                    try {
                        open->observers.push_back({feature, observer, context, registration});
                    } catch (const std::bad_alloc &) {
                        // Registered all the same: only the duplicate and
                        // lost-event checks go without it.
                        duplicate = false;
                    }
                }
            }
            if (duplicate && status == TYNC_OK) {
                checker_.report(
                    Rule::duplicate_observer,
                    [&] {
                        return Finding{call.str() + arrow(TYNC_OK),
                                       "this observer is already registered on this feature of this camera with the "
                                       "same context; it will be called twice for each event"};
                    },
                    &trace_);
            }
            return finish(call, status);
        });
}

std::int32_t Layer::run_command(tync_handle camera, const char *feature)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    OpenCamera *open = find_open(camera);
    Call call(Operation::run_command);
    call.handle(name_handle(camera, open)).text(feature);

    // 1-3.
    const standard::Feature *known = nullptr;
    const Verdict verdict = admit(
        &call, [&] { return injected(Operation::run_command, feature); },
        [&](const LibraryState &library, std::int32_t failure) {
            known = feature != nullptr ? standard::find(feature) : nullptr;
            return validate_run_command(library, failure, camera, open != nullptr, feature, known);
        });
    if (!verdict.goes_down()) {
        return answer_here(call, verdict);
    }

    // 4-5.
    tync_handle down = theirs(camera, open);
    const bool modelled = open != nullptr && !passing_through();
    const ModelCall begun = modelled ? model_begin(open, known, nullptr) : ModelCall();
    return call_down(
        &lock, modelled, [&] { return next().run_command(down, feature); },
        [&](std::int32_t answered) {
            const std::int32_t status = finish(call, check_next_status(Operation::run_command, call, answered));
            if (modelled) {
                model_end(open, begun, status, &lock);
            }
            return status;
        });
}

} // namespace tync_sim
