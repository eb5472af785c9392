// The library's public operations: each checks the library's state, applies
// the scenario's injected failures, checks its arguments, does its work under
// the library's lock, and traces itself.
#include "tync.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "discovery.h"
#include "event_thread.h"
#include "features.h"
#include "scenario.h"
#include "trace.h"

// An open camera; tync_handle points to one.
struct tync_camera {
    std::uint32_t index;
    std::string id;
    tync_sim::CameraFeatures features;
    std::vector<std::pair<int, tync_sim::Observer>> observers; // feature index, observer
};

namespace tync_sim {

namespace {

class Library {
public:
    std::int32_t startup(void *reserved);
    void shutdown();
    std::int32_t list_cameras(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found,
                              std::uint32_t entry_size);
    std::int32_t open_camera(const char *id, std::int32_t access, tync_handle *camera);
    std::int32_t set_enum_feature(tync_handle camera, const char *feature, const char *entry);
    std::int32_t register_feature_observer(tync_handle camera, const char *feature, tync_observer observer,
                                           void *context);
    std::int32_t run_command(tync_handle camera, const char *feature);

private:
    enum class State { stopped, running, stopping };

    tync_camera *find_open(tync_handle camera) const;
    tync_camera *check_camera_call(const char *operation, tync_handle camera, const char *feature,
                                   std::int32_t *status) const;
    const char *label(tync_handle camera) const;

    std::mutex lifecycle_; // serialises startup and shutdown
    std::mutex mutex_;     // guards everything below
    State state_ = State::stopped;
    Scenario scenario_;
    CameraDirectory directory_;
    std::vector<std::unique_ptr<tync_camera>> open_;
    std::uint32_t list_calls_ = 0;
    EventThread events_;
};

Library &library()
{
    // Never destroyed: an observer or a client thread may still call in while
    // the process exits.
    static Library *instance = new Library;
    return *instance;
}

tync_camera *Library::find_open(tync_handle camera) const
{
    for (const auto &open : open_) {
        if (open.get() == camera) {
            return open.get();
        }
    }
    return nullptr;
}

// The checks a call on a camera starts with, in this order: the library runs,
// the scenario injects no failure, the handle is an open camera. Returns the
// camera, or null with the failure in *status.
tync_camera *Library::check_camera_call(const char *operation, tync_handle camera, const char *feature,
                                        std::int32_t *status) const
{
    if (state_ != State::running) {
        *status = TYNC_ERR_NOT_STARTED;
        return nullptr;
    }
    if ((*status = scenario_.failure(operation, feature)) != TYNC_OK) {
        return nullptr;
    }
    tync_camera *open = find_open(camera);
    if (open == nullptr) {
        *status = TYNC_ERR_BAD_HANDLE;
    }
    return open;
}

const char *Library::label(tync_handle camera) const
{
    const tync_camera *open = find_open(camera);
    return open != nullptr ? open->id.c_str() : nullptr;
}

std::int32_t Library::startup(void *reserved)
{
    TraceLine trace("startup");
    trace.pointer(reserved);
    if (EventThread::is_current()) {
        return trace.end(TYNC_ERR_ALREADY_STARTED); // an observer: the library is running
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::stopped) {
        return trace.end(TYNC_ERR_ALREADY_STARTED);
    }

    Scenario scenario;
    const char *text = std::getenv("TYNC_SIM");
    std::string bad_item;
    std::string reason;
    if (text != nullptr && !parse_scenario(text, &scenario, &bad_item, &reason)) {
        std::fprintf(stderr, "tync: TYNC_SIM: bad item \"%s\": %s\n", bad_item.c_str(), reason.c_str());
        return trace.end(TYNC_ERR_BAD_SCENARIO);
    }
    if (const std::int32_t injected = scenario.failure("startup", nullptr)) {
        return trace.end(injected);
    }
    if (reserved != nullptr) {
        return trace.end(TYNC_ERR_BAD_PARAMETER);
    }

    events_.start();
    scenario_ = scenario;
    directory_.set_count(scenario.cameras);
    list_calls_ = 0;
    state_ = State::running;
    return trace.end(TYNC_OK);
}

void Library::shutdown()
{
    TraceLine trace("shutdown");
    // From inside an observer the shutdown would wait for itself; it is
    // ignored there, and the client's own shutdown still does the work.
    if (EventThread::is_current()) {
        return trace.end();
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::running) {
            return trace.end();
        }
        // From here every call answers "not started", also from observers.
        state_ = State::stopping;
    }
    // Without the lock, so that observers still being delivered can call in.
    events_.stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.clear();
        directory_.clear();
        scenario_ = Scenario();
        state_ = State::stopped;
    }
    trace.end();
}

std::int32_t Library::list_cameras(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found,
                                   std::uint32_t entry_size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    TraceLine trace("list_cameras");
    trace.pointer(cameras).number(capacity).pointer(found).number(entry_size);
    if (state_ != State::running) {
        return trace.end(TYNC_ERR_NOT_STARTED);
    }
    const std::uint32_t call = ++list_calls_;

    std::int32_t status = scenario_.failure("list_cameras", std::to_string(call).c_str());
    if (status == TYNC_OK) {
        if (entry_size != sizeof(tync_camera_info) || found == nullptr || (cameras == nullptr && capacity != 0)) {
            status = TYNC_ERR_BAD_PARAMETER;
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
        }
    }

    // Cameras plugged in or out right after the first listing.
    if (call == 1 && scenario_.hotplug != 0) {
        const std::int64_t count = static_cast<std::int64_t>(directory_.count()) + scenario_.hotplug;
        directory_.set_count(count < 0 ? 0 : count > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(count));
    }
    return trace.end(status);
}

std::int32_t Library::open_camera(const char *id, std::int32_t access, tync_handle *camera)
{
    std::lock_guard<std::mutex> lock(mutex_);
    TraceLine trace("open_camera");
    trace.text(id).number(access).pointer(camera);
    if (state_ != State::running) {
        return trace.end(TYNC_ERR_NOT_STARTED);
    }
    if (const std::int32_t injected = scenario_.failure("open_camera", nullptr)) {
        return trace.end(injected);
    }
    if (id == nullptr || camera == nullptr || access != static_cast<std::int32_t>(TYNC_ACCESS_FULL)) {
        return trace.end(TYNC_ERR_BAD_PARAMETER);
    }
    if (scenario_.open_no_handle) {
        return trace.end(TYNC_OK); // a faulty library: success, but no handle stored
    }
    std::uint32_t index = 0;
    if (!directory_.find(id, &index)) {
        return trace.end(TYNC_ERR_NOT_FOUND);
    }
    for (const auto &open : open_) {
        if (open->index == index) {
            *camera = open.get(); // already open: the same handle again
            return trace.end(TYNC_OK);
        }
    }
    try {
        auto opened = std::make_unique<tync_camera>();
        opened->index = index;
        opened->id = id;
        open_.push_back(std::move(opened));
    } catch (const std::bad_alloc &) {
        return trace.end(TYNC_ERR_OUT_OF_MEMORY);
    }
    *camera = open_.back().get();
    return trace.end(TYNC_OK);
}

std::int32_t Library::set_enum_feature(tync_handle camera, const char *feature, const char *entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    TraceLine trace("set_enum_feature");
    trace.handle(camera, label(camera)).text(feature).text(entry);
    std::int32_t status = TYNC_OK;
    tync_camera *open = check_camera_call("set_enum_feature", camera, feature, &status);
    if (open == nullptr) {
        return trace.end(status);
    }
    if (feature == nullptr || entry == nullptr) {
        return trace.end(TYNC_ERR_BAD_PARAMETER);
    }
    return trace.end(open->features.set_enum(feature, entry));
}

std::int32_t Library::register_feature_observer(tync_handle camera, const char *feature, tync_observer observer,
                                                void *context)
{
    std::lock_guard<std::mutex> lock(mutex_);
    TraceLine trace("register_feature_observer");
    trace.handle(camera, label(camera)).text(feature).pointer(reinterpret_cast<const void *>(observer)).pointer(context);
    std::int32_t status = TYNC_OK;
    tync_camera *open = check_camera_call("register_feature_observer", camera, feature, &status);
    if (open == nullptr) {
        return trace.end(status);
    }
    if (feature == nullptr || observer == nullptr) {
        return trace.end(TYNC_ERR_BAD_PARAMETER);
    }
    const int index = find_feature(feature);
    if (index < 0) {
        return trace.end(TYNC_ERR_NOT_FOUND);
    }
    try {
        open->observers.push_back({index, Observer{observer, context}});
    } catch (const std::bad_alloc &) {
        return trace.end(TYNC_ERR_OUT_OF_MEMORY);
    }
    return trace.end(TYNC_OK);
}

std::int32_t Library::run_command(tync_handle camera, const char *feature)
{
    std::lock_guard<std::mutex> lock(mutex_);
    TraceLine trace("run_command");
    trace.handle(camera, label(camera)).text(feature);
    std::int32_t status = TYNC_OK;
    tync_camera *open = check_camera_call("run_command", camera, feature, &status);
    if (open == nullptr) {
        return trace.end(status);
    }
    if (feature == nullptr) {
        return trace.end(TYNC_ERR_BAD_PARAMETER);
    }
    int signalled = -1;
    status = open->features.run_command(feature, &signalled);
    if (signalled < 0 || !scenario_.deliver_events) {
        return trace.end(status);
    }
    try {
        Delivery delivery{camera, kFeatures[signalled].name, {}};
        for (const auto &registered : open->observers) {
            if (registered.first == signalled) {
                delivery.observers.push_back(registered.second);
            }
        }
        // The call's line goes first, so that the trace shows the command
        // before the observer calls it causes.
        trace.end(status);
        events_.post(std::move(delivery));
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

TYNC_API int32_t tync_open_camera(const char *id, int32_t access, tync_handle *camera)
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
