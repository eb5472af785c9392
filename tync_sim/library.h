// The library's state and its seven operations, shared by the operations
// (library.cpp) and the C entry points (entry_points.cpp).
#ifndef TYNC_SIM_LIBRARY_H
#define TYNC_SIM_LIBRARY_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "discovery.h"
#include "event_thread.h"
#include "features.h"
#include "handles.h"
#include "next_library.h"
#include "operations.h"
#include "scenario.h"
#include "trace.h"
#include "tync.h"

// An open camera. Clients never see this object: their tync_handle is a
// token (handles.h) that the library looks up among its open cameras.
struct tync_camera {
    tync_handle handle;
    tync_handle next_handle; // in front of a next library: its handle for this camera
    std::uint32_t index;
    std::string id;
    tync_sim::CameraFeatures features;
    std::vector<std::pair<int, tync_sim::Observer>> observers; // feature index, observer
};

namespace tync_sim {

// One observer registered with the next library: the layer registers its
// own function with this as the context, and calls the client's from it.
// Never freed: a faulty next library may call it after its session ended.
struct Registration {
    tync_observer function;
    void *context;
    tync_handle camera; // the client's handle
    std::string camera_id;
    std::uint64_t session;
};

// Client calls into this library that the current thread is inside, so that
// an observer called from inside one is caught.
extern thread_local int client_calls; // defined with the entry points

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

    bool read_settings(Scenario *scenario, std::string *bad_item, std::string *reason);
    void read_settings_before_first_startup();
    tync_camera *find_open(tync_handle camera) const;
    HandleName name_handle(tync_handle camera, const tync_camera *open) const;
    std::int32_t check_camera_call(const Call &call, tync_handle camera, const tync_camera *open, Operation operation,
                                   const char *feature, const char *feature_example);
    std::int32_t not_started(const Call &call);
    std::int32_t finish(const Call &call, std::int32_t status) noexcept;
    // Reports the misuse that problem() describes, traces the call, and
    // returns status.
    template <typename Problem>
    std::int32_t refuse(Rule rule, const Call &call, std::int32_t status, Problem problem, const char *fix) noexcept
    {
        checker_.report(
            rule,
            [&] {
                return Finding{call.str() + arrow(status), problem(), fix};
            },
            &trace_);
        return finish(call, status);
    }
    std::int32_t wrong_type(const Call &call, const char *feature, const char *needed, const char *fix);
    // In front of a next library: what it answered, checked against tync.h.
    std::int32_t check_next_status(Operation operation, const Call &call, std::int32_t status) noexcept;
    // In front of a next library: a listing that answered 0, checked against tync.h.
    void check_next_list(const Call &call, const tync_camera_info *cameras, std::uint32_t capacity,
                         std::uint32_t found) noexcept;
    static void observe_next(tync_handle camera, const char *feature, void *context);
    // In front of a next library with checks=off, the layer answers no call
    // itself but a startup or shutdown out of turn: what its checks would
    // refuse goes down as it came, with the next library's handle where the
    // layer knows the camera, else the value
    // the client passed.
    bool passing_through() const { return forwarding_ && checker_.off(); }
    static tync_handle theirs(tync_handle camera, const tync_camera *open)
    {
        return open != nullptr ? open->next_handle : camera;
    }
    // Calls the next library without the lock, so that it may call an
    // observer that calls back; the shutdown waits for such calls to return
    // before it releases the cameras they name.
    template <typename Down> std::int32_t call_down(std::unique_lock<std::mutex> *lock, Down down)
    {
        ++in_flight_;
        lock->unlock();
        const std::int32_t status = down();
        lock->lock();
        if (--in_flight_ == 0) {
            idle_.notify_all();
        }
        return status;
    }
    // The same for a call that only records its outcome afterwards: record
    // runs on the status before the shutdown may release the camera, and
    // the lock is not taken again.
    template <typename Down, typename Record>
    std::int32_t call_down_then(std::unique_lock<std::mutex> *lock, Down down, Record record)
    {
        ++in_flight_;
        lock->unlock();
        const std::int32_t status = record(down());
        if (--in_flight_ == 0 && shutdown_waiting_.load()) {
            const std::lock_guard<std::mutex> relock(mutex_);
            idle_.notify_all();
        }
        return status;
    }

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
    std::uint64_t session_ = 0;           // the latest session's number (handles.h)
    bool settings_read_ = false;          // TYNC_SIM and TYNC_SIM_TRACE read in this period
    std::atomic<bool> started_{false};    // state_ is running, for the exit check
    std::atomic<long long> started_by_{}; // the process that started it: a forked child did not
    IssuedHandles issued_;
    NextLibrary next_;
    bool forwarding_ = false;                   // this session forwards to next_ (TYNC_NEXT)
    bool acting_as_next_ = false;               // TYNC_NEXT names this library: another copy is in front
    std::atomic<std::uint64_t> live_session_{}; // the session, until its shutdown returns; then 0
    std::vector<std::unique_ptr<Registration>> registrations_;
    std::atomic<int> in_flight_{0}; // calls into the next library under way
    std::atomic<bool> shutdown_waiting_{false};
    std::condition_variable idle_;
    Scenario scenario_;
    CameraDirectory directory_; // guarded by mutex_, like the cameras
    std::vector<std::unique_ptr<tync_camera>> open_;
    std::uint32_t list_calls_ = 0;
    Trace trace_;
    Checker checker_;
    EventThread events_{&trace_, &checker_};
};

// The one library of the process.
Library &library();

} // namespace tync_sim

#endif
