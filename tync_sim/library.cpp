// The library's public operations: each checks the library's state, applies
// the scenario's injected failures, checks its arguments and the handle it
// was given, does its work under the library's lock, and traces itself. A
// call that breaks the contract is also reported as misuse (checks.h); what
// it returns is the same either way.
#include "tync.h"

#include <atomic>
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
#include "scenario.h"
#include "trace.h"

// An open camera. Clients never see this object: their tync_handle is a
// token (handles.h) that the library looks up among its open cameras.
struct tync_camera {
    tync_handle handle;
    std::uint32_t index;
    std::string id;
    tync_sim::CameraFeatures features;
    std::vector<std::pair<int, tync_sim::Observer>> observers; // feature index, observer
};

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

std::string arrow(std::int32_t status)
{
    return " -> " + std::to_string(status);
}

class Library {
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

private:
    enum class State { stopped, running, stopping };

    Sessions sessions() const { return {session_, state_ == State::running}; }
    bool read_settings(Scenario *scenario, std::string *bad_item, std::string *reason);
    void read_settings_before_first_startup();
    tync_camera *find_open(tync_handle camera) const;
    std::int32_t check_camera_call(const Call &call, tync_handle camera, const tync_camera *open, const char *operation,
                                   const char *feature);
    std::int32_t not_started(const Call &call);
    std::int32_t finish(const Call &call, std::int32_t status);
    std::int32_t refuse(Rule rule, const Call &call, std::int32_t status, const std::string &problem,
                        const std::string &fix);
    std::int32_t wrong_type(const Call &call, const char *feature, const char *needed, const char *fix);

    // Two locks. lifecycle_ is held for a whole startup or shutdown, so that
    // a second shutdown waits until the first has finished instead of
    // returning while the first still delivers events, and a startup racing a
    // shutdown starts a new session only after the old one is released.
    // mutex_ guards the state below for the length of one call; the shutdown
    // lets go of it while it waits for the event thread, so that observers
    // still being delivered can call in (and are told "not started").
    std::mutex lifecycle_;
    std::mutex mutex_;
    State state_ = State::stopped;
    std::uint32_t session_ = 0;        // the latest session's number (handles.h)
    bool settings_read_ = false;       // TYNC_SIM and TYNC_SIM_TRACE read in this period
    std::atomic<bool> started_{false}; // state_ is running, for the exit check
    bool exit_check_registered_ = false;
    Scenario scenario_;
    CameraDirectory directory_; // guarded by mutex_, like the cameras
    std::vector<std::unique_ptr<tync_camera>> open_;
    std::uint32_t list_calls_ = 0;
    Trace trace_;
    Checker checker_;
    EventThread events_{&trace_, &checker_};
};

Library &library()
{
    // Never destroyed: an observer or a client thread may still call in while
    // the process exits.
    static Library *instance = new Library;
    return *instance;
}

void check_library_at_exit()
{
    library().check_at_exit();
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
    trace_.open(environment("TYNC_SIM_TRACE"));
    const char *text = environment("TYNC_SIM");
    const bool good = text == nullptr || parse_scenario(text, scenario, bad_item, reason);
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

std::int32_t Library::finish(const Call &call, std::int32_t status)
{
    if (trace_.on()) {
        trace_.write(call.str() + arrow(status));
    }
    return status;
}

std::int32_t Library::refuse(Rule rule, const Call &call, std::int32_t status, const std::string &problem,
                             const std::string &fix)
{
    checker_.report(rule, call.str() + arrow(status), problem, fix, &trace_);
    return finish(call, status);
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
    return refuse(Rule::not_started, call, TYNC_ERR_NOT_STARTED, problem,
                  "Call the library only between a successful tync_startup and the tync_shutdown, and stop "
                  "every thread of yours from calling it before you shut it down");
}

// The checks a call on a camera starts with, in this order: the library
// runs, the scenario injects no failure, the handle is a camera open in this
// session and still connected, the feature is named. Returns 0 or the status
// the call fails with.
std::int32_t Library::check_camera_call(const Call &call, tync_handle camera, const tync_camera *open,
                                        const char *operation, const char *feature)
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
        std::uint32_t session = 0;
        std::uint32_t index = 0;
        if (is_stale_handle(camera, sessions()) && decode_handle(camera, &session, &index)) {
            return refuse(Rule::stale_handle, call, TYNC_ERR_BAD_HANDLE,
                          "this handle was issued by session " + std::to_string(session) +
                              ", which tync_shutdown ended; a handle is valid only in the session that issued it",
                          "Open the camera again after tync_startup and use the handle that open gives");
        }
        return refuse(Rule::unknown_handle, call, TYNC_ERR_BAD_HANDLE, "the library never issued this handle",
                      "Pass only the handle that tync_open_camera stored, unchanged");
    }
    if (open->index >= directory_.count()) {
        return finish(call, TYNC_ERR_NOT_FOUND); // the camera was unplugged
    }
    if (feature == nullptr) {
        return refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER, "the feature's name is null",
                      "Name the feature, e.g. \"EventNotification\"");
    }
    return TYNC_OK;
}

std::int32_t Library::wrong_type(const Call &call, const char *feature, const char *needed, const char *fix)
{
    const int index = find_feature(feature);
    return refuse(Rule::wrong_feature_type, call, TYNC_ERR_WRONG_TYPE,
                  std::string(feature) + " is " + type_name(kFeatures[index].type) + " feature, not " + needed, fix);
}

std::int32_t Library::startup(void *reserved)
{
    Call call("startup");
    call.pointer(reserved);
    if (EventThread::is_current()) {
        // An observer runs only while the library does.
        std::lock_guard<std::mutex> lock(mutex_);
        return refuse(Rule::already_started, call, TYNC_ERR_ALREADY_STARTED,
                      "tync_startup was called from an observer, while the library runs",
                      "Start the library once, before opening cameras, and never from an observer");
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::stopped) {
        return refuse(Rule::already_started, call, TYNC_ERR_ALREADY_STARTED,
                      "the library is already started, by session " + std::to_string(session_),
                      "Call tync_startup once, and again only after tync_shutdown has returned");
    }

    // The session's settings: read here once, and kept until the next startup.
    Scenario scenario;
    std::string bad_item;
    std::string reason;
    if (!read_settings(&scenario, &bad_item, &reason)) {
        std::string message = "tync: TYNC_SIM: bad item ";
        append_quoted(&message, bad_item.c_str());
        write_error_line(message + ": " + reason + "\n");
        return finish(call, TYNC_ERR_BAD_SCENARIO);
    }
    if (const std::int32_t injected = scenario.failure("startup", nullptr)) {
        return finish(call, injected);
    }
    if (reserved != nullptr) {
        return refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER, "reserved is not null",
                      "Pass null: tync_startup(NULL)");
    }

    events_.start();
    scenario_ = scenario;
    directory_.set_count(scenario.cameras);
    list_calls_ = 0;
    session_ = next_session(session_);
    state_ = State::running;
    started_.store(true);
    if (!exit_check_registered_) {
        exit_check_registered_ = std::atexit(check_library_at_exit) == 0;
    }
    return finish(call, TYNC_OK);
}

void Library::shutdown()
{
    Call call("shutdown");
    const auto ignored = [&](Rule rule, const char *problem, const char *fix) {
        checker_.report(rule, call.str(), problem, fix, &trace_);
        if (trace_.on()) {
            trace_.write(call.str() + " ignored");
        }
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
    events_.stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.clear();
        directory_.clear();
        scenario_ = Scenario();
        state_ = State::stopped;
        if (trace_.on()) {
            trace_.write(call.str());
        }
    }
}

void Library::check_at_exit()
{
    if (started_.load()) {
        checker_.report(Rule::no_shutdown, "exit", "the process is ending with the library still started",
                        "Call tync_shutdown before the process ends, once for each tync_startup that returned 0",
                        &trace_);
    }
}

std::int32_t Library::list_cameras(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found,
                                   std::uint32_t entry_size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    Call call("list_cameras");
    call.pointer(cameras).number(capacity).pointer(found).number(entry_size);
    if (state_ != State::running) {
        return not_started(call);
    }
    const std::uint32_t number = ++list_calls_;

    std::int32_t status = scenario_.listing_failure(number);
    if (status != TYNC_OK) {
        finish(call, status);
    } else if (entry_size != sizeof(tync_camera_info)) {
        status = refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
                        "entry_size is " + std::to_string(entry_size) + ", not the size of tync_camera_info (" +
                            std::to_string(sizeof(tync_camera_info)) + ")",
                        "Pass sizeof(tync_camera_info)");
    } else if (found == nullptr) {
        status = refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
                        "found is null: the library has nowhere to store the number of cameras",
                        "Pass the address of a uint32_t");
    } else if (cameras == nullptr && capacity != 0) {
        status = refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
                        "cameras is null but capacity is " + std::to_string(capacity),
                        "To ask only for the number of cameras pass a null array with capacity 0; else pass an "
                        "array of capacity entries");
    } else {
        const std::uint32_t count = directory_.count();
        const std::uint32_t filled = cameras == nullptr ? 0 : (count < capacity ? count : capacity);
        try {
            directory_.fill(cameras, filled);
            *found = count;
            status = cameras != nullptr && count > capacity ? TYNC_ERR_MORE_DATA : TYNC_OK;
        } catch (const std::bad_alloc &) {
            status = TYNC_ERR_OUT_OF_MEMORY;
        }
        status = finish(call, status);
    }

    // Cameras plugged in or out right after the first listing.
    if (number == 1 && scenario_.hotplug != 0) {
        const std::int64_t count = static_cast<std::int64_t>(directory_.count()) + scenario_.hotplug;
        directory_.set_count(count < 0 ? 0 : count > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(count));
    }
    return status;
}

std::int32_t Library::open_camera(const char *id, std::uint32_t access, tync_handle *camera)
{
    std::lock_guard<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    Call call("open_camera");
    call.text(id).number(access).pointer(camera);
    if (state_ != State::running) {
        return not_started(call);
    }
    if (const std::int32_t injected = scenario_.failure("open_camera", nullptr)) {
        return finish(call, injected);
    }
    if (id == nullptr) {
        return refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER, "id is null",
                      "Pass a camera's ID, e.g. the camera_id of a tync_camera_info that tync_list_cameras filled");
    }
    if (camera == nullptr) {
        return refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
                      "camera is null: the library has nowhere to store the handle",
                      "Pass the address of a tync_handle");
    }
    if (access != TYNC_ACCESS_FULL) {
        return refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER,
                      "access is " + std::to_string(access) + "; the only access there is is TYNC_ACCESS_FULL (1)",
                      "Pass TYNC_ACCESS_FULL");
    }
    if (scenario_.open_no_handle) {
        return finish(call, TYNC_OK); // a faulty library: success, but no handle stored
    }
    std::uint32_t index = 0;
    if (!directory_.find(id, &index)) {
        return finish(call, TYNC_ERR_NOT_FOUND);
    }
    for (const auto &open : open_) {
        if (open->index == index) {
            *camera = open->handle; // already open: the same handle again
            return finish(call, TYNC_OK);
        }
    }
    try {
        auto opened = std::make_unique<tync_camera>();
        opened->handle = static_cast<tync_handle>(make_handle(session_, index));
        opened->index = index;
        opened->id = id;
        open_.push_back(std::move(opened));
    } catch (const std::bad_alloc &) {
        return finish(call, TYNC_ERR_OUT_OF_MEMORY);
    }
    *camera = open_.back()->handle;
    return finish(call, TYNC_OK);
}

std::int32_t Library::set_enum_feature(tync_handle camera, const char *feature, const char *entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    tync_camera *open = find_open(camera);
    Call call("set_enum_feature");
    call.handle(camera, open != nullptr ? open->id.c_str() : nullptr, sessions()).text(feature).text(entry);
    if (const std::int32_t failed = check_camera_call(call, camera, open, "set_enum_feature", feature)) {
        return failed;
    }
    if (entry == nullptr) {
        return refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER, "the entry's name is null",
                      "Name the entry to select, e.g. \"On\"");
    }
    const std::int32_t status = open->features.set_enum(feature, entry);
    if (status == TYNC_ERR_WRONG_TYPE) {
        return wrong_type(call, feature, "an enumeration",
                          "Set only enumeration features, such as EventSelector and EventNotification");
    }
    return finish(call, status);
}

std::int32_t Library::register_feature_observer(tync_handle camera, const char *feature, tync_observer observer,
                                                void *context)
{
    std::lock_guard<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    tync_camera *open = find_open(camera);
    Call call("register_feature_observer");
    call.handle(camera, open != nullptr ? open->id.c_str() : nullptr, sessions())
        .text(feature)
        .pointer(reinterpret_cast<const void *>(observer))
        .pointer(context);
    if (const std::int32_t failed = check_camera_call(call, camera, open, "register_feature_observer", feature)) {
        return failed;
    }
    if (observer == nullptr) {
        return refuse(Rule::bad_argument, call, TYNC_ERR_BAD_PARAMETER, "observer is null",
                      "Pass the function the library is to call");
    }
    const int index = find_feature(feature);
    if (index < 0) {
        return finish(call, TYNC_ERR_NOT_FOUND);
    }
    if (kFeatures[index].type != FeatureType::event) {
        return wrong_type(call, feature, "an event: only event features signal",
                          "Register on the event's own feature, Event<Name>, e.g. EventAcquisitionStart");
    }
    for (const auto &registered : open->observers) {
        if (registered.first == index && registered.second.function == observer &&
            registered.second.context == context) {
            checker_.report(Rule::duplicate_observer, call.str() + arrow(TYNC_OK),
                            "this observer is already registered on this feature of this camera with the same "
                            "context; it will be called twice for each event",
                            "Register each observer once; registrations last until tync_shutdown", &trace_);
            break;
        }
    }
    try {
        open->observers.push_back({index, Observer{observer, context}});
    } catch (const std::bad_alloc &) {
        return finish(call, TYNC_ERR_OUT_OF_MEMORY);
    }
    return finish(call, TYNC_OK);
}

std::int32_t Library::run_command(tync_handle camera, const char *feature)
{
    std::lock_guard<std::mutex> lock(mutex_);
    read_settings_before_first_startup();
    tync_camera *open = find_open(camera);
    Call call("run_command");
    call.handle(camera, open != nullptr ? open->id.c_str() : nullptr, sessions()).text(feature);
    if (const std::int32_t failed = check_camera_call(call, camera, open, "run_command", feature)) {
        return failed;
    }
    int signalled = -1;
    const std::int32_t status = open->features.run_command(feature, &signalled);
    if (status == TYNC_ERR_WRONG_TYPE) {
        return wrong_type(call, feature, "a command", "Run only command features, such as AcquisitionStart");
    }
    if (signalled < 0 || !scenario_.deliver_events) {
        return finish(call, status);
    }
    try {
        Delivery delivery{camera, open->id.c_str(), kFeatures[signalled].name, {}};
        for (const auto &registered : open->observers) {
            if (registered.first == signalled) {
                delivery.observers.push_back(registered.second);
            }
        }
        // The call's line goes first, so that the trace shows the command
        // before the observer calls it causes.
        finish(call, status);
        if (!delivery.observers.empty()) {
            events_.post(std::move(delivery));
        }
    } catch (const std::bad_alloc &) {
        return TYNC_ERR_OUT_OF_MEMORY;
    }
    return status;
}

} // namespace

} // namespace tync_sim

// ---- The C interface -----------------------------------------------------
// Nothing may escape into a C caller: every other failure inside the library
// is reported as TYNC_ERR_INTERNAL.

extern "C" {

TYNC_API int32_t tync_startup(void *reserved)
{
    try {
        return tync_sim::library().startup(reserved);
    } catch (...) {
        return TYNC_ERR_INTERNAL;
    }
}

TYNC_API void tync_shutdown(void)
{
    try {
        tync_sim::library().shutdown();
    } catch (...) {
    }
}

TYNC_API int32_t tync_list_cameras(tync_camera_info *cameras, uint32_t capacity, uint32_t *found, uint32_t entry_size)
{
    try {
        return tync_sim::library().list_cameras(cameras, capacity, found, entry_size);
    } catch (...) {
        return TYNC_ERR_INTERNAL;
    }
}

TYNC_API int32_t tync_open_camera(const char *id, uint32_t access, tync_handle *camera)
{
    try {
        return tync_sim::library().open_camera(id, access, camera);
    } catch (...) {
        return TYNC_ERR_INTERNAL;
    }
}

TYNC_API int32_t tync_set_enum_feature(tync_handle camera, const char *feature, const char *entry)
{
    try {
        return tync_sim::library().set_enum_feature(camera, feature, entry);
    } catch (...) {
        return TYNC_ERR_INTERNAL;
    }
}

TYNC_API int32_t tync_register_feature_observer(tync_handle camera, const char *feature, tync_observer observer,
                                                void *context)
{
    try {
        return tync_sim::library().register_feature_observer(camera, feature, observer, context);
    } catch (...) {
        return TYNC_ERR_INTERNAL;
    }
}

TYNC_API int32_t tync_run_command(tync_handle camera, const char *feature)
{
    try {
        return tync_sim::library().run_command(camera, feature);
    } catch (...) {
        return TYNC_ERR_INTERNAL;
    }
}

} // extern "C"
