// The library's operations (the C entry points that call them are in
// entry_points.cpp): each checks the library's state, applies
// the scenario's injected failures, checks its arguments and the handle it
// was given, does its work under the library's lock, and traces itself. A
// call that breaks the contract is also reported as misuse (checks.h); what
// it returns is the same either way.
//
// The work is the simulated cameras', or, when TYNC_NEXT names another TynC
// library, that library's: the checks, the trace and the injected failures
// then stand in front of it as a layer (next_library.h), and its answers and
// observer calls are checked against the contract too (the TYNC-LIB- rules).
//
// Each operation first does everything that can fail (allocations above
// all), then commits its effects with steps that cannot, and only then
// traces itself: a status other than 0 means that nothing happened and
// nothing was written, and nothing after the outcome (the trace, a report)
// can change it.
#include "library.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "discovery.h"
#include "event_thread.h"
#include "features.h"
#include "handles.h"
#include "next_library.h"
#include "scenario.h"
#include "trace.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tync_sim {

namespace {

const char *type_name(FeatureType type)
{
    switch (type) {
    case FeatureType::enumeration:
        return "an enumeration";
    case FeatureType::command:
        return "a command";
    case FeatureType::event:
        return "an event";
    }
    return "a feature";
}

long long process_id()
{
#ifdef _WIN32
    return 0; // no fork on Windows: one process per library
#else
    return getpid();
#endif
}

} // namespace

Library &library()
{
    // Never destroyed: an observer or a client thread may still call in while
    // the process exits.
    static Library *instance = new Library;
    return *instance;
}

// The library's settings come from the environment. getenv is safe as long
// as nothing changes the environment while the library reads it, and the
// library reads it only when a session starts (or at the first call, when
// that comes before any startup): moments the client controls.
const char *environment(const char *name)
{
    return std::getenv(name); // NOLINT(concurrency-mt-unsafe): see above
}

// Each tync_startup reads TYNC_SIM_TRACE (opening the trace) and TYNC_SIM for
// its session, and the session's settings hold until the next startup.
// Returns false when TYNC_SIM is malformed, naming the bad item; *scenario is
// then the default one.
bool Library::read_settings(Scenario *scenario, std::string *bad_item, std::string *reason)
{
    settings_read_ = true;
    const char *next = environment("TYNC_NEXT");
    acting_as_next_ = next != nullptr && NextLibrary::this_library_is(next) && NextLibrary::behind_another();
    if (acting_as_next_) {
        // The copy in front traces and checks; this one only simulates.
        trace_.close();
        CheckSettings off;
        off.action = CheckAction::off;
        checker_.configure(off);
        return true;
    }
    trace_.open_named_by("TYNC_SIM_TRACE");
    const char *text = environment("TYNC_SIM");
    bool good = text == nullptr || parse_scenario(text, scenario, bad_item, reason);
    if (good && next != nullptr && next[0] != '\0' && !scenario->camera_item.empty()) {
        *bad_item = scenario->camera_item;
        *reason = "it describes the simulated cameras, and TYNC_NEXT puts another library's cameras in their place";
        good = false;
    }
    checker_.configure(good ? scenario->checks : CheckSettings());
    return good;
}

// Calls made before the first startup read the settings here, once.
void Library::read_settings_before_first_startup()
{
    if (!settings_read_) {
        Scenario scenario;
        std::string bad_item;
        std::string reason;
        read_settings(&scenario, &bad_item, &reason);
    }
}

tync_camera *Library::find_open(tync_handle camera) const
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

HandleName Library::name_handle(tync_handle camera, const tync_camera *open) const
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

std::int32_t Library::finish(const Call &call, std::int32_t status) noexcept
{
    trace_.write([&] { return call.str() + arrow(status); });
    return status;
}

std::int32_t Library::not_started(const Call &call)
{
    // An observer that the shutdown is still delivering cannot know that the
    // shutdown has begun: its calls are answered, not reported.
    if (state_ == State::stopping && EventThread::is_current()) {
        return finish(call, TYNC_ERR_NOT_STARTED);
    }
    const char *problem = state_ == State::stopping ? "the library is shutting down: tync_shutdown has begun"
                          : session_ == 0           ? "the library is not started: tync_startup has not succeeded yet"
                                                    : "the library is not started: tync_shutdown has ended its session";
    return refuse(
        Rule::not_started, call, TYNC_ERR_NOT_STARTED, [&] { return std::string(problem); },
        "Call the library only between a successful tync_startup and the tync_shutdown, and stop every thread of "
        "yours from calling it before you shut it down");
}

// The checks a call on a camera starts with, in this order: the library
// runs, the scenario injects no failure, the handle is a camera open in this
// session and still connected, the feature is named. Returns 0 or the status
// the call fails with.
std::int32_t Library::check_camera_call(const Call &call, tync_handle camera, const tync_camera *open,
                                        Operation operation, const char *feature, const char *feature_example)
{
    if (state_ != State::running) {
        return not_started(call);
    }
    if (const std::int32_t injected = scenario_.failure(operation, feature)) {
        return finish(call, injected);
    }
    if (camera == nullptr) {
        return finish(call, TYNC_ERR_BAD_HANDLE); // a null handle is an answer, not misuse
    }
    if (open == nullptr) {
        std::uint64_t session = 0;
        const char *issued_id = nullptr;
        if (issued_.find(camera, &session, &issued_id)) {
            return refuse(
                Rule::stale_handle, call, TYNC_ERR_BAD_HANDLE,
                [&] {
                    return "this handle was issued by session " + std::to_string(session) +
                           ", which tync_shutdown ended; a handle is valid only in the session that issued it";
                },
                "Open the camera again after tync_startup and use the handle that open gives");
        }
        return refuse(
            Rule::unknown_handle, call, TYNC_ERR_BAD_HANDLE,
            [] {
                return "this is not a handle the library issued, in this session or in the latest " +
                       std::to_string(IssuedHandles::kRememberedSessions) + " sessions that opened a camera";
            },
            "Pass only the handle that tync_open_camera stored, unchanged");
    }
    if (!forwarding_ && open->index >= directory_.count()) {
        return finish(call, TYNC_ERR_NOT_FOUND); // the camera was unplugged
    }
    if (feature == nullptr) {
        return refuse(
            Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER, [] { return std::string("the feature's name is null"); },
            feature_example);
    }
    return TYNC_OK;
}

std::int32_t Library::wrong_type(const Call &call, const char *feature, const char *needed, const char *fix)
{
    const int index = find_feature(feature);
    return refuse(
        Rule::wrong_feature_type, call, TYNC_ERR_WRONG_TYPE,
        [&] { return std::string(feature) + " is " + type_name(kFeatures[index].type) + " feature, not " + needed; },
        fix);
}

std::int32_t Library::startup(void *reserved)
{
    Call call(Operation::startup);
    call.pointer(reserved);
    if (EventThread::is_current()) {
        // An observer runs only while the library does.
        std::lock_guard<std::mutex> lock(mutex_);
        return refuse(
            Rule::already_started, call, TYNC_ERR_ALREADY_STARTED,
            [] { return std::string("tync_startup was called from an observer, while the library runs"); },
            "Start the library once, before opening cameras, and never from an observer");
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::stopped) {
        return refuse(
            Rule::already_started, call, TYNC_ERR_ALREADY_STARTED,
            [&] { return "the library is already started, by session " + std::to_string(session_); },
            "Call tync_startup once, and again only after tync_shutdown has returned");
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
    if (const std::int32_t injected = scenario.failure(Operation::startup, nullptr)) {
        return finish(call, injected);
    }
    if (reserved != nullptr) {
        return refuse(
            Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER, [] { return std::string("reserved is not null"); },
            "Pass null: tync_startup(NULL)");
    }

    const char *next = environment("TYNC_NEXT");
    const bool forwarding = !acting_as_next_ && next != nullptr && next[0] != '\0';
    if (forwarding) {
        std::string problem;
        if (!next_.load(next, &problem)) {
            try {
                std::string message = "tync: TYNC_NEXT ";
                append_quoted(&message, next);
                write_error_line(message + ": " + problem + ".\n");
            } catch (const std::bad_alloc &) {
                static const char kShort[] = "tync: TYNC_NEXT: the library it names cannot be used\n";
                write_error_line(kShort, sizeof kShort - 1);
            }
            return finish(call, TYNC_ERR_BAD_NEXT);
        }
        const std::int32_t status = check_next_status(Operation::startup, call, next_.operations().startup(nullptr));
        if (status != TYNC_OK) {
            return finish(call, status);
        }
    } else {
        events_.start(); // the one step that can fail; nothing has changed yet
    }
    forwarding_ = forwarding;
    scenario_ = std::move(scenario);
    directory_.set_count(scenario_.cameras);
    list_calls_ = 0;
    session_ = next_session(session_);
    state_ = State::running;
    live_session_.store(session_);
    started_by_.store(process_id());
    started_.store(true);
    return finish(call, TYNC_OK);
}

void Library::shutdown()
{
    Call call(Operation::shutdown);
    const auto ignored = [&](Rule rule, const char *problem, const char *fix) {
        checker_.report(
            rule,
            [&] {
                return Finding{call.str(), problem, fix};
            },
            &trace_);
        trace_.write([&] { return call.str() + " ignored"; });
    };
    // From inside an observer the shutdown would wait for itself.
    if (EventThread::is_current()) {
        return ignored(Rule::shutdown_in_observer,
                       "tync_shutdown was called from an observer; it would wait for that observer to return, so "
                       "it is ignored",
                       "Shut the library down from your own thread, after the work that needs it is done");
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        read_settings_before_first_startup();
        if (state_ != State::running) {
            return ignored(Rule::shutdown_not_started,
                           session_ == 0 ? "the library was never started" : "the library is already shut down",
                           "Call tync_shutdown once for each tync_startup that returned 0, and for no other");
        }
        // From here every call answers "not started", also from observers.
        state_ = State::stopping;
        started_.store(false);
    }
    // The event thread is stopped first, without the lock: observers still
    // being delivered hold camera handles and may call in with them, so the
    // cameras are released only once the last observer has returned.
    if (forwarding_) {
        next_.operations().shutdown();
    } else {
        events_.stop();
    }
    live_session_.store(0); // an observer call from here on comes after the shutdown
    {
        std::unique_lock<std::mutex> lock(mutex_);
        shutdown_waiting_.store(true);
        idle_.wait(lock, [this] { return in_flight_.load() == 0; });
        shutdown_waiting_.store(false);
        open_.clear();
        directory_.clear();
        scenario_ = Scenario();
        state_ = State::stopped;
        trace_.write([&] { return call.str(); });
    }
}

// Run once every exit handler and static destructor of the client has run
// (see the end of this file): only a process that started the library and
// ends with it still started is reported.
void Library::check_at_exit()
{
    if (started_.load() && started_by_.load() == process_id() && !checker_.ending_process()) {
        checker_.report(
            Rule::no_shutdown,
            [] {
                return Finding{"exit", "the process is ending with the library still started",
                               "Call tync_shutdown before the process ends, once for each tync_startup that "
                               "returned 0"};
            },
            &trace_);
    }
}

std::int32_t Library::list_cameras(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found,
                                   std::uint32_t entry_size)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    Call call(Operation::list_cameras);
    call.pointer(cameras).number(capacity).pointer(found).number(entry_size);
    if (passing_through()) {
        const std::int32_t injected = scenario_.listing_failure(++list_calls_);
        return finish(call, injected != TYNC_OK
                                ? injected
                                : check_next_status(Operation::list_cameras, call, call_down(&lock, [&] {
                                                        return next_.operations().list_cameras(cameras, capacity, found,
                                                                                               entry_size);
                                                    })));
    }
    if (state_ != State::running) {
        return not_started(call);
    }
    const std::uint32_t number = ++list_calls_;

    std::int32_t status = scenario_.listing_failure(number);
    if (status != TYNC_OK) {
        finish(call, status);
    } else if (entry_size != sizeof(tync_camera_info)) {
        status = refuse(
            Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
            [&] {
                return "entry_size is " + std::to_string(entry_size) + ", not the size of tync_camera_info (" +
                       std::to_string(sizeof(tync_camera_info)) + ")";
            },
            "Pass sizeof(tync_camera_info)");
    } else if (found == nullptr) {
        status = refuse(
            Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
            [] { return std::string("found is null: the library has nowhere to store the number of cameras"); },
            "Pass the address of a uint32_t");
    } else if (cameras == nullptr && capacity != 0) {
        status = refuse(
            Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
            [&] { return "cameras is null but capacity is " + std::to_string(capacity); },
            "To ask only for the number of cameras pass a null array with capacity 0; else pass an array of "
            "capacity entries");
    } else if (forwarding_) {
        // Nothing of the simulated cameras follows: the outcome is recorded
        // without the lock.
        return call_down_then(
            &lock, [&] { return next_.operations().list_cameras(cameras, capacity, found, entry_size); },
            [&](std::int32_t answered) {
                const std::int32_t checked = check_next_status(Operation::list_cameras, call, answered);
                if (checked == TYNC_OK && cameras != nullptr) {
                    check_next_list(call, cameras, capacity, *found);
                }
                return finish(call, checked);
            });
    } else {
        const std::uint32_t count = directory_.count();
        const std::uint32_t filled = cameras == nullptr ? 0 : (count < capacity ? count : capacity);
        try {
            directory_.fill(cameras, filled); // makes every ID it needs before it writes a record
            *found = count;
            status = cameras != nullptr && count > capacity ? TYNC_ERR_MORE_DATA : TYNC_OK;
        } catch (const std::bad_alloc &) {
            status = TYNC_ERR_OUT_OF_MEMORY;
        }
        finish(call, status);
    }

    // Cameras plugged in or out right after the first listing.
    if (number == 1 && scenario_.hotplug != 0 && !forwarding_) {
        const std::int64_t count = static_cast<std::int64_t>(directory_.count()) + scenario_.hotplug;
        directory_.set_count(count < 0 ? 0 : count > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(count));
    }
    return status;
}

std::int32_t Library::open_camera(const char *id, std::uint32_t access, tync_handle *camera)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    Call call(Operation::open_camera);
    call.text(id).number(access).pointer(camera);
    const bool checked = !passing_through() || (state_ == State::running && id != nullptr && camera != nullptr);
    if (!checked) {
        const std::int32_t injected = scenario_.failure(Operation::open_camera, nullptr);
        return finish(call, injected != TYNC_OK
                                ? injected
                                : check_next_status(Operation::open_camera, call, call_down(&lock, [&] {
                                                        return next_.operations().open_camera(id, access, camera);
                                                    })));
    }
    if (state_ != State::running) {
        return not_started(call);
    }
    if (const std::int32_t injected = scenario_.failure(Operation::open_camera, nullptr)) {
        return finish(call, injected);
    }
    if (id == nullptr) {
        return refuse(
            Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER, [] { return std::string("id is null"); },
            "Pass a camera's ID, e.g. the camera_id of a tync_camera_info that tync_list_cameras filled");
    }
    if (camera == nullptr) {
        return refuse(
            Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
            [] { return std::string("camera is null: the library has nowhere to store the handle"); },
            "Pass the address of a tync_handle");
    }
    if (access != TYNC_ACCESS_FULL && !passing_through()) {
        return refuse(
            Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
            [&] {
                return "access is " + std::to_string(access) + "; the only access there is is TYNC_ACCESS_FULL (1)";
            },
            "Pass TYNC_ACCESS_FULL");
    }
    if (scenario_.open_no_handle) {
        return finish(call, TYNC_OK); // a faulty library: success, but no handle stored
    }
    std::uint32_t index = 0;
    tync_handle theirs = nullptr;
    if (forwarding_) {
        const std::int32_t status =
            check_next_status(Operation::open_camera, call,
                              call_down(&lock, [&] { return next_.operations().open_camera(id, access, &theirs); }));
        if (status != TYNC_OK) {
            return finish(call, status);
        }
        if (theirs == nullptr) {
            checker_.report(
                Rule::lib_no_handle,
                [&] {
                    return Finding{call.str() + arrow(TYNC_OK), "tync_open_camera answered 0 but stored a null handle",
                                   "A fault of the library: report it to its maker. Preset the handle to null and "
                                   "check it after the open"};
                },
                &trace_);
            *camera = nullptr;
            return finish(call, TYNC_OK);
        }
        index = static_cast<std::uint32_t>(open_.size());
    } else if (!directory_.find(id, &index)) {
        return finish(call, TYNC_ERR_NOT_FOUND);
    }
    for (const auto &open : open_) {
        if (forwarding_ ? open->next_handle == theirs : open->index == index) {
            *camera = open->handle; // already open: the same handle again
            return finish(call, TYNC_OK);
        }
    }
    if (issued_.full(session_)) {
        return finish(call, TYNC_ERR_OUT_OF_MEMORY); // no handle left for this session
    }
    std::string issued_id;
    try {
        issued_.reserve(session_);
        issued_id = id;
        auto opened = std::make_unique<tync_camera>();
        opened->next_handle = theirs;
        opened->index = index;
        opened->id = id;
        open_.push_back(std::move(opened));
    } catch (const std::bad_alloc &) {
        return finish(call, TYNC_ERR_OUT_OF_MEMORY);
    }
    open_.back()->handle = static_cast<tync_handle>(issued_.issue(session_, std::move(issued_id)));
    *camera = open_.back()->handle;
    return finish(call, TYNC_OK);
}

std::int32_t Library::set_enum_feature(tync_handle camera, const char *feature, const char *entry)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    tync_camera *open = find_open(camera);
    Call call(Operation::set_enum_feature);
    call.handle(name_handle(camera, open)).text(feature).text(entry);
    if (passing_through()) {
        const std::int32_t injected = scenario_.failure(Operation::set_enum_feature, feature);
        tync_handle down = theirs(camera, open);
        return finish(call, injected != TYNC_OK
                                ? injected
                                : check_next_status(Operation::set_enum_feature, call, call_down(&lock, [&] {
                                                        return next_.operations().set_enum_feature(down, feature,
                                                                                                   entry);
                                                    })));
    }
    if (const std::int32_t failed = check_camera_call(call, camera, open, Operation::set_enum_feature, feature,
                                                      "Name the enumeration to set, e.g. \"EventNotification\"")) {
        return failed;
    }
    if (entry == nullptr) {
        return refuse(
            Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER, [] { return std::string("the entry's name is null"); },
            "Name the entry to select, e.g. \"On\"");
    }
    const int index = find_feature(feature);
    const bool known_type = index >= 0 && kFeatures[index].type == FeatureType::enumeration;
    const std::int32_t status =
        !forwarding_ ? open->features.set_enum(feature, entry)
        : index >= 0 && !known_type
            ? TYNC_ERR_WRONG_TYPE
            : check_next_status(Operation::set_enum_feature, call, call_down(&lock, [&] {
                                    return next_.operations().set_enum_feature(open->next_handle, feature, entry);
                                }));
    if (status == TYNC_ERR_WRONG_TYPE && index >= 0 && !known_type) {
        return wrong_type(call, feature, "an enumeration",
                          "Set only enumeration features, such as EventSelector and EventNotification");
    }
    return finish(call, status);
}

std::int32_t Library::register_feature_observer(tync_handle camera, const char *feature, tync_observer observer,
                                                void *context)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    tync_camera *open = find_open(camera);
    Call call(Operation::register_feature_observer);
    call.handle(name_handle(camera, open))
        .text(feature)
        .pointer(reinterpret_cast<const void *>(observer))
        .pointer(context);
    if (passing_through()) {
        const std::int32_t injected = scenario_.failure(Operation::register_feature_observer, feature);
        if (injected != TYNC_OK) {
            return finish(call, injected);
        }
        // A camera the layer knows gets the layer's observer, so that the
        // client's is called with the client's handle; anything else goes
        // down as it came.
        tync_handle down = camera;
        tync_observer down_observer = observer;
        void *down_context = context;
        if (open != nullptr && observer != nullptr && state_ == State::running) {
            try {
                registrations_.push_back(
                    std::make_unique<Registration>(Registration{observer, context, camera, open->id, session_}));
            } catch (const std::bad_alloc &) {
                return finish(call, TYNC_ERR_OUT_OF_MEMORY);
            }
            down = open->next_handle;
            down_observer = observe_next;
            down_context = registrations_.back().get();
        }
        return finish(call, check_next_status(Operation::register_feature_observer, call, call_down(&lock, [&] {
                                                  return next_.operations().register_feature_observer(
                                                      down, feature, down_observer, down_context);
                                              })));
    }
    if (const std::int32_t failed =
            check_camera_call(call, camera, open, Operation::register_feature_observer, feature,
                              "Name the event feature to observe, e.g. \"EventAcquisitionStart\"")) {
        return failed;
    }
    if (observer == nullptr) {
        return refuse(
            Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER, [] { return std::string("observer is null"); },
            "Pass the function the library is to call");
    }
    const int index = find_feature(feature);
    if (index < 0 && !forwarding_) {
        return finish(call, TYNC_ERR_NOT_FOUND);
    }
    if (index >= 0 && kFeatures[index].type != FeatureType::event) {
        return wrong_type(call, feature, "an event: only event features signal",
                          "Register on the event's own feature, Event<Name>, e.g. EventAcquisitionStart");
    }
    bool duplicate = false;
    for (const auto &registered : open->observers) {
        duplicate = duplicate || (registered.first == index && registered.second.function == observer &&
                                  registered.second.context == context);
    }
    if (forwarding_) {
        // The layer's own observer goes to the next library; the client's is
        // called from it.
        Registration *registration = nullptr;
        try {
            registrations_.push_back(
                std::make_unique<Registration>(Registration{observer, context, camera, open->id, session_}));
            registration = registrations_.back().get();
        } catch (const std::bad_alloc &) {
            return finish(call, TYNC_ERR_OUT_OF_MEMORY);
        }
        tync_handle theirs = open->next_handle;
        const std::int32_t status = check_next_status(Operation::register_feature_observer, call, call_down(&lock, [&] {
                                                          return next_.operations().register_feature_observer(
                                                              theirs, feature, observe_next, registration);
                                                      }));
        if (status != TYNC_OK) {
            return finish(call, status);
        }
    }
    try {
        open->observers.push_back({index, Observer{observer, context}});
    } catch (const std::bad_alloc &) {
        if (!forwarding_) {
            return finish(call, TYNC_ERR_OUT_OF_MEMORY);
        }
        duplicate = false; // registered with the next library; only the duplicate check goes without it
    }
    if (duplicate) {
        checker_.report(
            Rule::duplicate_observer,
            [&] {
                return Finding{call.str() + arrow(TYNC_OK),
                               "this observer is already registered on this feature of this camera with the same "
                               "context; it will be called twice for each event",
                               "Register each observer once; registrations last until tync_shutdown"};
            },
            &trace_);
    }
    return finish(call, TYNC_OK);
}

std::int32_t Library::run_command(tync_handle camera, const char *feature)
{
    std::unique_lock<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    tync_camera *open = find_open(camera);
    Call call(Operation::run_command);
    call.handle(name_handle(camera, open)).text(feature);
    if (passing_through()) {
        const std::int32_t injected = scenario_.failure(Operation::run_command, feature);
        tync_handle down = theirs(camera, open);
        return finish(call, injected != TYNC_OK
                                ? injected
                                : check_next_status(Operation::run_command, call, call_down(&lock, [&] {
                                                        return next_.operations().run_command(down, feature);
                                                    })));
    }
    if (const std::int32_t failed = check_camera_call(call, camera, open, Operation::run_command, feature,
                                                      "Name the command to run, e.g. \"AcquisitionStart\"")) {
        return failed;
    }
    if (forwarding_) {
        const int index = find_feature(feature);
        if (index >= 0 && kFeatures[index].type != FeatureType::command) {
            return wrong_type(call, feature, "a command", "Run only command features, such as AcquisitionStart");
        }
        tync_handle theirs = open->next_handle;
        return call_down_then(
            &lock, [&] { return next_.operations().run_command(theirs, feature); },
            [&](std::int32_t status) { return finish(call, check_next_status(Operation::run_command, call, status)); });
    }
    int signalled = -1;
    const std::int32_t status = open->features.plan_command(feature, &signalled);
    if (status == TYNC_ERR_WRONG_TYPE) {
        return wrong_type(call, feature, "a command", "Run only command features, such as AcquisitionStart");
    }
    if (status != TYNC_OK) {
        return finish(call, status);
    }
    // The event is made ready before the command takes effect, so that a
    // command that could not queue its event has not run either.
    PreparedDelivery delivery;
    if (signalled >= 0 && scenario_.deliver_events) {
        try {
            std::vector<Observer> observers;
            for (const auto &registered : open->observers) {
                if (registered.first == signalled) {
                    observers.push_back(registered.second);
                }
            }
            if (!observers.empty()) {
                delivery.push_back(Delivery{camera, open->id.c_str(), kFeatures[signalled].name, std::move(observers)});
            }
        } catch (const std::bad_alloc &) {
            return finish(call, TYNC_ERR_OUT_OF_MEMORY);
        }
    }
    open->features.run_command(feature);
    // The call's line goes first, so that the trace shows the command
    // before the observer calls it causes.
    finish(call, TYNC_OK);
    if (!delivery.empty()) {
        events_.post(&delivery);
    }
    return TYNC_OK;
}

void Library::check_next_list(const Call &call, const tync_camera_info *cameras, std::uint32_t capacity,
                              std::uint32_t found) noexcept
{
    bool without_id = false;
    for (std::uint32_t i = 0; i < (found < capacity ? found : capacity); ++i) {
        without_id = without_id || cameras[i].camera_id == nullptr;
    }
    if (found <= capacity && !without_id) {
        return;
    }
    checker_.report(
        Rule::lib_bad_list,
        [&] {
            return Finding{call.str() + arrow(TYNC_OK),
                           found > capacity ? "the listing answered 0 with " + std::to_string(found) +
                                                  " cameras found, more than the " + std::to_string(capacity) +
                                                  " the array holds, for which the contract gives -9"
                                            : std::string("the listing filled an entry whose camera_id is null"),
                           "A fault of the library: report it to its maker. Use at most capacity entries, and skip "
                           "those without an ID"};
        },
        &trace_);
}

std::int32_t Library::check_next_status(Operation operation, const Call &call, std::int32_t status) noexcept
{
    if (!documented(operation, status)) {
        checker_.report(
            Rule::lib_undocumented_status,
            [&] {
                return Finding{call.str() + arrow(status),
                               "the library answered " + std::to_string(status) + ", which tync.h does not list for " +
                                   "tync_" + operation_name(operation),
                               "A fault of the library: report it to its maker. Treat every nonzero status as a "
                               "failure"};
            },
            &trace_);
    }
    return status;
}

// The layer's observer, called by the next library: a call for a session
// that has ended is reported and not passed on (the client's context may be
// gone); one made inside a client's call is reported and passed on.
void Library::observe_next(tync_handle, const char *feature, void *context)
{
    const auto *registration = static_cast<const Registration *>(context);
    Library &self = library();
    HandleName name;
    name.camera_id = registration->camera_id.c_str();
    name.session = registration->session;
    if (registration->session != self.live_session_.load()) {
        name.kind = HandleName::stale;
        Call call(Operation::observer);
        call.handle(name).text(feature);
        self.checker_.report(
            Rule::lib_event_after_shutdown,
            [&] {
                return Finding{call.str(),
                               "the library called an observer after the tync_shutdown of its session returned; it is "
                               "not passed on, since its context may be gone",
                               "A fault of the library: report it to its maker"};
            },
            &self.trace_);
        return;
    }
    if (client_calls > 0) {
        name.kind = HandleName::open;
        Call call(Operation::observer);
        call.handle(name).text(feature);
        self.checker_.report(
            Rule::lib_event_on_caller_thread,
            [&] {
                return Finding{call.str(),
                               "the library called an observer on the thread of a client's call, inside that call, "
                               "not on a thread of its own",
                               "A fault of the library: report it to its maker. An observer that takes a lock the "
                               "calling thread holds deadlocks"};
            },
            &self.trace_);
    }
    EventThread::call_observer(&self.trace_, &self.checker_, registration->camera_id.c_str(), feature,
                               registration->function, registration->camera, registration->context);
}

} // namespace tync_sim
