// The simulated cameras' operations. One lock guards their state for
// the length of a call; observers are called on the event thread without it.
// Each operation does everything that can fail before it changes anything.
#include "cameras/simulated_cameras.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cameras/discovery.h"
#include "cameras/event_thread.h"
#include "model/camera_model.h"
#include "model/features.h"

namespace tync_sim {
namespace cameras {

// An open camera.
struct Camera {
    std::uint32_t index; // SIM-<index>
    standard::CameraModel model;
    std::vector<std::pair<int, Observer>> observers; // the event its feature signals, observer
};

struct SimulatedCameras::State {
    std::mutex mutex;
    CameraSettings next_settings; // what the next startup takes
    CameraSettings settings;      // the running session's
    bool running = false;
    CameraDirectory directory;
    std::vector<std::unique_ptr<Camera>> open;
    bool listed = false; // a listing has run in this session: hot-plug has happened
    // Events raised and not yet queued, in the order of the commands that
    // raised them; each waits until the thread that raised it releases it,
    // and for every event raised before it.
    PreparedDelivery raised;
    // Deliveries the event thread has made, to be prepared again: an event
    // allocates nothing once as many have been made as are ever in flight.
    PreparedDelivery spare;
    EventThread events;
    // The schedule's state in this session: events raised, and where the
    // next event goes.
    std::uint64_t raised_count = 0;
    PointChooser points;
    std::uint64_t sessions = 0; // startups, for a call that outlives its session
};

namespace {

using State = SimulatedCameras::State;

// What one call of a thread hands from its call down to its end, on that
// thread (per thread by nature; a thread is in one call at a time):
// the events raised by run_command on this thread and not yet released;
thread_local std::size_t held = 0;
// under a schedule, where it put this thread's last raised events, and the
// number of the last event it raised at an eager point.
thread_local std::string notes;
thread_local std::uint64_t eager_until = 0;
// Under a schedule: the number of the last event that the schedule put
// during this thread's current call, one another thread raised, and the
// session it was raised in.
thread_local std::uint64_t during_until = 0;
thread_local std::uint64_t during_session = 0;
// Under a schedule: the calls this thread has made into the library as a
// client (an observer's are not counted), from 1. A point at a later call
// is a number of this count, so it only ever grows: two sets of simulated
// cameras in one process (two layers in a test) count a thread's calls to
// either.
thread_local std::uint64_t thread_calls = 0;

// Chooses an event's point (an event is never delivered before one raised
// earlier: see release_events), and says where.
void schedule(State &s, Delivery *delivery, std::string *note)
{
    const Point point = s.points.next();
    *note += std::string(delivery->feature) + " " + point.describe();
    if (point.kind == Point::Kind::at_shutdown) {
        delivery->release_at = kAtShutdown;
    } else if (point.kind == Point::Kind::at_call) {
        delivery->release_at = thread_calls + point.later_calls; // thread_calls counts the raising call
    } else if (point.kind == Point::Kind::during_other) {
        delivery->release_at = kAtShutdown;
        delivery->other_calls = point.later_calls;
    } else if (point.kind == Point::Kind::eager) {
        eager_until = s.raised_count + 1;
    }
    delivery->number = ++s.raised_count;
}

// Queues the released events at the front of what is raised.
void queue_released(State &s) noexcept
{
    auto end = s.raised.begin();
    while (end != s.raised.end() && end->released) {
        ++end;
    }
    PreparedDelivery ready;
    ready.splice(ready.end(), s.raised, s.raised.begin(), end);
    s.events.post(&ready, &s.spare);
}

Camera *find_open(State &s, tync_handle camera)
{
    for (const auto &open : s.open) {
        if (open.get() == static_cast<const void *>(camera)) {
            return open.get();
        }
    }
    return nullptr;
}

// The checks every call on a camera starts with; 0 or the status to answer.
std::int32_t check_camera(State &s, tync_handle handle, const char *feature, Camera **camera)
{
    if (!s.running) {
        return TYNC_ERR_NOT_STARTED;
    }
    *camera = find_open(s, handle);
    if (*camera == nullptr) {
        return TYNC_ERR_BAD_HANDLE;
    }
    if ((*camera)->index >= s.directory.count()) {
        return TYNC_ERR_NOT_FOUND; // unplugged
    }
    return feature == nullptr ? TYNC_ERR_BAD_PARAMETER : TYNC_OK;
}

} // namespace

SimulatedCameras::SimulatedCameras() : state_(std::make_unique<State>()) {}

SimulatedCameras::~SimulatedCameras() = default;

void SimulatedCameras::configure(const CameraSettings &settings)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.next_settings = settings;
}

std::int32_t SimulatedCameras::startup(void *reserved)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.running || EventThread::is_current()) {
        return TYNC_ERR_ALREADY_STARTED;
    }
    if (reserved != nullptr) {
        return TYNC_ERR_BAD_PARAMETER;
    }
    try {
        s.events.start(); // the one step that can fail; nothing has changed yet
    } catch (const std::system_error &) {
        return TYNC_ERR_INTERNAL;
    }
    s.settings = s.next_settings;
    s.raised_count = 0;
    ++s.sessions;
    s.points.start(s.settings.schedule);
    scheduled_.store(s.settings.schedule.set());
    eager_bound_ms_.store(s.settings.eager_bound.count());
    s.directory.set_count(s.settings.count);
    s.listed = false;
    s.running = true;
    return TYNC_OK;
}

void SimulatedCameras::shutdown()
{
    State &s = *state_;
    if (EventThread::is_current()) {
        return; // from an observer it would wait for itself
    }
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running) {
            return;
        }
        s.running = false; // from here every call answers "not started"
        for (Delivery &delivery : s.raised) {
            delivery.released = true; // everything raised is delivered before the shutdown returns
        }
        queue_released(s);
    }
    // Observers still being delivered may call in; they are answered
    // without the lock being held here.
    s.events.stop(stop_watch_);
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.open.clear();
    s.directory.clear();
}

std::int32_t SimulatedCameras::list_cameras(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found,
                                            std::uint32_t entry_size)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.running) {
        return TYNC_ERR_NOT_STARTED;
    }
    if (entry_size != sizeof(tync_camera_info) || found == nullptr || (cameras == nullptr && capacity != 0)) {
        return TYNC_ERR_BAD_PARAMETER;
    }
    const std::uint32_t count = s.directory.count();
    const std::uint32_t filled = cameras == nullptr ? 0 : (count < capacity ? count : capacity);
    try {
        s.directory.fill(cameras, filled); // makes every ID it needs before it writes a record
    } catch (const std::bad_alloc &) {
        return TYNC_ERR_OUT_OF_MEMORY;
    }
    *found = count;
    // Cameras plugged in or out right after the first listing.
    if (!s.listed && s.settings.hotplug != 0) {
        const std::int64_t changed = static_cast<std::int64_t>(count) + s.settings.hotplug;
        s.directory.set_count(changed < 0            ? 0
                              : changed > UINT32_MAX ? UINT32_MAX
                                                     : static_cast<std::uint32_t>(changed));
    }
    s.listed = true;
    return cameras != nullptr && count > capacity ? TYNC_ERR_MORE_DATA : TYNC_OK;
}

std::int32_t SimulatedCameras::open_camera(const char *id, std::uint32_t access, tync_handle *camera)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.running) {
        return TYNC_ERR_NOT_STARTED;
    }
    if (id == nullptr || camera == nullptr || access != TYNC_ACCESS_FULL) {
        return TYNC_ERR_BAD_PARAMETER;
    }
    if (s.settings.open_no_handle) {
        return TYNC_OK; // a faulty library: success, but no handle stored
    }
    std::uint32_t index = 0;
    if (!s.directory.find(id, &index)) {
        return TYNC_ERR_NOT_FOUND;
    }
    for (const auto &open : s.open) {
        if (open->index == index) {
            *camera = static_cast<tync_handle>(static_cast<void *>(open.get())); // already open: the same handle
            return TYNC_OK;
        }
    }
    try {
        auto opened = std::make_unique<Camera>();
        opened->index = index;
        s.open.push_back(std::move(opened));
    } catch (const std::bad_alloc &) {
        return TYNC_ERR_OUT_OF_MEMORY;
    }
    *camera = static_cast<tync_handle>(static_cast<void *>(s.open.back().get()));
    return TYNC_OK;
}

std::int32_t SimulatedCameras::set_enum_feature(tync_handle camera, const char *feature, const char *entry)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    Camera *open = nullptr;
    if (const std::int32_t failed = check_camera(s, camera, feature, &open)) {
        return failed;
    }
    return entry == nullptr ? TYNC_ERR_BAD_PARAMETER : open->model.set_enum(standard::find(feature), entry);
}

std::int32_t SimulatedCameras::register_feature_observer(tync_handle camera, const char *feature,
                                                         tync_observer observer, void *context)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    Camera *open = nullptr;
    if (const std::int32_t failed = check_camera(s, camera, feature, &open)) {
        return failed;
    }
    if (observer == nullptr) {
        return TYNC_ERR_BAD_PARAMETER;
    }
    const standard::Feature *signalling = standard::find(feature);
    if (signalling == nullptr) {
        return TYNC_ERR_NOT_FOUND;
    }
    if (signalling->type != standard::Type::event) {
        return TYNC_ERR_WRONG_TYPE;
    }
    try {
        open->observers.push_back({signalling->event, Observer{observer, context}});
    } catch (const std::bad_alloc &) {
        return TYNC_ERR_OUT_OF_MEMORY;
    }
    return TYNC_OK;
}

std::int32_t SimulatedCameras::run_command(tync_handle camera, const char *feature)
{
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    Camera *open = nullptr;
    if (const std::int32_t failed = check_camera(s, camera, feature, &open)) {
        return failed;
    }
    const standard::Feature *command = standard::find(feature);
    if (command == nullptr) {
        return TYNC_ERR_NOT_FOUND;
    }
    if (command->type != standard::Type::command) {
        return TYNC_ERR_WRONG_TYPE;
    }
    // The event is made ready before the command takes effect, so that a
    // command that could not queue its event has not run either. The
    // observers are those registered now.
    const int raised = open->model.raises(command);
    PreparedDelivery delivery;
    if (raised != standard::kNoEvent && s.settings.deliver_events) {
        try {
            if (s.spare.empty()) {
                s.spare.emplace_back();
            }
            delivery.splice(delivery.end(), s.spare, s.spare.begin());
            Delivery &made = delivery.front();
            made.observers.clear();
            for (const auto &registered : open->observers) {
                if (registered.first == raised) {
                    made.observers.push_back(registered.second);
                }
            }
            made.camera = camera;
            made.feature = standard::event_feature(raised).name;
            made.raised_by = std::this_thread::get_id();
            made.released = false;
            made.release_at = 0;
            made.other_calls = 0;
        } catch (const std::bad_alloc &) {
            s.spare.splice(s.spare.end(), delivery);
            return TYNC_ERR_OUT_OF_MEMORY;
        }
        if (delivery.front().observers.empty()) {
            s.spare.splice(s.spare.end(), delivery); // nobody observes it
        }
    }
    open->model.run_command(command);
    held += delivery.size();
    if (scheduled_.load()) {
        notes.clear();
        for (Delivery &queued : delivery) {
            try {
                schedule(s, &queued, &notes);
                notes += '\n';
            } catch (const std::bad_alloc &) {
                notes.clear(); // the note is lost, not the event
            }
        }
    }
    s.raised.splice(s.raised.end(), delivery);
    return TYNC_OK;
}

void SimulatedCameras::release_events() noexcept
{
    const bool counting = scheduled_.load();
    if (held == 0 && !counting) {
        return;
    }
    held = 0;
    State &s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    const std::thread::id self = std::this_thread::get_id();
    // An event let go lets go every event raised before it: they keep their
    // order. One at a later call of its thread is let go at that call's
    // entry (before_call).
    auto last = s.raised.end();
    for (auto delivery = s.raised.begin(); delivery != s.raised.end(); ++delivery) {
        if (delivery->released || (delivery->release_at == 0 && delivery->raised_by == self)) {
            last = delivery;
        }
    }
    if (last != s.raised.end()) {
        for (auto delivery = s.raised.begin(); delivery != std::next(last); ++delivery) {
            delivery->released = true;
        }
    }
    queue_released(s);
}

std::string SimulatedCameras::take_schedule_notes()
{
    std::string taken;
    taken.swap(notes);
    return taken;
}

bool SimulatedCameras::before_call() noexcept
{
    if (!scheduled_.load(std::memory_order_relaxed) || EventThread::is_current()) {
        return false; // no schedule (and no thread-local is touched), or an observer's own call
    }
    const std::uint64_t call = ++thread_calls;
    State &s = *state_;
    std::uint64_t until = 0;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        const std::thread::id self = std::this_thread::get_id();
        auto last = s.raised.end();
        for (auto delivery = s.raised.begin(); delivery != s.raised.end(); ++delivery) {
            if (delivery->released || (delivery->raised_by == self && delivery->release_at != 0 &&
                                       delivery->release_at != kAtShutdown && delivery->release_at <= call)) {
                last = delivery;
            }
            // An event of another thread, put during the k-th call of the
            // threads but its own: this call is one of them, and the k-th
            // when no more are to come. That call lets the event go as it
            // ends (after_call).
            if (!delivery->released && delivery->other_calls != 0 && delivery->raised_by != self &&
                --delivery->other_calls == 0) {
                during_until = delivery->number;
                during_session = s.sessions;
            }
        }
        if (last == s.raised.end() || last->released) {
            return false; // nothing of this thread's is due at this call
        }
        until = last->number;
        for (auto delivery = s.raised.begin(); delivery != std::next(last); ++delivery) {
            delivery->released = true;
        }
        queue_released(s);
    }
    return !s.events.wait_delivered(until, std::chrono::milliseconds(eager_bound_ms_.load()));
}

bool SimulatedCameras::after_call() noexcept
{
    if (!scheduled_.load(std::memory_order_relaxed)) {
        return false; // no schedule: nothing is eager (and no thread-local is touched)
    }
    if ((eager_until == 0 && during_until == 0) || EventThread::is_current()) {
        eager_until = 0;
        during_until = 0;
        return false;
    }
    std::uint64_t until = eager_until;
    if (during_until != 0) {
        // This call is the one another thread's event was put during: it
        // lets go that event, and every event raised before it, and waits
        // for them as an eager call waits for its own.
        State &s = *state_;
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (during_session == s.sessions) {
            auto last = s.raised.end();
            for (auto delivery = s.raised.begin(); delivery != s.raised.end(); ++delivery) {
                if (delivery->number == during_until) {
                    last = delivery;
                }
            }
            if (last != s.raised.end()) {
                for (auto delivery = s.raised.begin(); delivery != std::next(last); ++delivery) {
                    delivery->released = true;
                }
                queue_released(s);
            }
            until = std::max(until, during_until);
        }
        during_until = 0;
    }
    const bool delivered =
        until == 0 || state_->events.wait_delivered(until, std::chrono::milliseconds(eager_bound_ms_.load()));
    eager_until = 0;
    return !delivered;
}

} // namespace cameras
} // namespace tync_sim
