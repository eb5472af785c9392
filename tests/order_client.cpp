// A client whose observer sets a flag that its main thread reads right after
// AcquisitionStop, without waiting for the event: it prints whether the event
// had come by then, and by the end of the shutdown. Which it prints depends
// on when the library delivered the event; a replay must print what the run
// it plays printed.
//
// With an argument it makes its calls from threads of its own instead, and
// prints how many events each of its observers saw:
//   sessions  two sessions in a row, each with a new thread that opens the
//             camera, registers an observer and starts acquiring;
//   threads   one session, one camera, and three threads that each register
//             an observer on it and, once all three have, start acquiring:
//             the same calls, and each observer due the one event that the
//             first of the starts raises;
//   optional  one session whose observer is optional: it starts acquiring
//             whether or not its registration succeeded.
// A replay must deliver each event to the observer of the thread that plays
// the recorded thread the recording names.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "tync.h"

namespace {

std::atomic<bool> seen{false};

void observe(tync_handle, const char *, void *)
{
    seen.store(true);
}

// Counts the events of one observer: its context is its counter.
void count(tync_handle, const char *, void *context)
{
    static_cast<std::atomic<int> *>(context)->fetch_add(1);
}

bool first_camera_id(tync_camera_info *info)
{
    std::uint32_t found = 0;
    const std::int32_t listed = tync_list_cameras(info, 1, &found, sizeof *info);
    return (listed == TYNC_OK || listed == TYNC_ERR_MORE_DATA) && found != 0;
}

bool switch_on_event(tync_handle camera)
{
    return tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart") == TYNC_OK &&
           tync_set_enum_feature(camera, "EventNotification", "On") == TYNC_OK;
}

// Two sessions, each with a thread of its own that opens the camera,
// registers and starts acquiring.
int two_sessions()
{
    std::atomic<int> events[2] = {{0}, {0}};
    for (std::atomic<int> &session_events : events) {
        tync_camera_info info[1] = {};
        if (tync_startup(nullptr) != TYNC_OK) {
            return 2;
        }
        bool done = false;
        if (first_camera_id(info)) {
            std::thread worker([&] {
                tync_handle camera = nullptr;
                done = tync_open_camera(info[0].camera_id, TYNC_ACCESS_FULL, &camera) == TYNC_OK &&
                       switch_on_event(camera) &&
                       tync_register_feature_observer(camera, "EventAcquisitionStart", count, &session_events) ==
                           TYNC_OK &&
                       tync_run_command(camera, "AcquisitionStart") == TYNC_OK;
            });
            worker.join();
        }
        tync_shutdown();
        if (!done) {
            return 2;
        }
    }
    std::printf("session 1: %d events\nsession 2: %d events\n", events[0].load(), events[1].load());
    return 0;
}

// Three threads making the same calls on one camera: each registers, waits
// until all three have, and starts acquiring.
int three_threads()
{
    constexpr int kThreads = 3;
    tync_camera_info info[1] = {};
    tync_handle camera = nullptr;
    if (tync_startup(nullptr) != TYNC_OK) {
        return 2;
    }
    if (!first_camera_id(info) || tync_open_camera(info[0].camera_id, TYNC_ACCESS_FULL, &camera) != TYNC_OK ||
        !switch_on_event(camera)) {
        tync_shutdown();
        return 2;
    }
    std::mutex mutex;
    std::condition_variable all_registered;
    int registered = 0;
    std::atomic<int> events[kThreads] = {{0}, {0}, {0}};
    std::atomic<int> failed{0};
    std::thread workers[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        workers[i] = std::thread([&, i] {
            const bool made =
                tync_register_feature_observer(camera, "EventAcquisitionStart", count, &events[i]) == TYNC_OK;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++registered;
                all_registered.notify_all();
                all_registered.wait(lock, [&] { return registered == kThreads; });
            }
            if (!made || tync_run_command(camera, "AcquisitionStart") != TYNC_OK) {
                failed.fetch_add(1);
            }
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    tync_shutdown();
    if (failed.load() != 0) {
        return 2;
    }
    for (int i = 0; i < kThreads; ++i) {
        std::printf("thread %d: %d events\n", i + 1, events[i].load());
    }
    return 0;
}

// Registers an observer and starts acquiring whether or not the
// registration succeeded: the events are optional to this client.
int events_optional()
{
    tync_camera_info info[1] = {};
    tync_handle camera = nullptr;
    std::atomic<int> events{0};
    if (tync_startup(nullptr) != TYNC_OK) {
        return 2;
    }
    const bool done = first_camera_id(info) &&
                      tync_open_camera(info[0].camera_id, TYNC_ACCESS_FULL, &camera) == TYNC_OK &&
                      switch_on_event(camera) &&
                      (tync_register_feature_observer(camera, "EventAcquisitionStart", count, &events), true) &&
                      tync_run_command(camera, "AcquisitionStart") == TYNC_OK;
    tync_shutdown();
    if (!done) {
        return 2;
    }
    std::printf("%d events\n", events.load());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        return std::strcmp(argv[1], "sessions") == 0   ? two_sessions()
               : std::strcmp(argv[1], "threads") == 0  ? three_threads()
               : std::strcmp(argv[1], "optional") == 0 ? events_optional()
                                                       : 2;
    }
    if (tync_startup(nullptr) != TYNC_OK) {
        return 2;
    }
    tync_camera_info info[1] = {};
    tync_handle camera = nullptr;
    if (!first_camera_id(info) || tync_open_camera(info[0].camera_id, TYNC_ACCESS_FULL, &camera) != TYNC_OK ||
        !switch_on_event(camera) ||
        tync_register_feature_observer(camera, "EventAcquisitionStart", observe, nullptr) != TYNC_OK ||
        tync_run_command(camera, "AcquisitionStart") != TYNC_OK) {
        tync_shutdown();
        return 2;
    }
    tync_run_command(camera, "AcquisitionStop");
    const bool before_stop = seen.load();
    tync_shutdown();
    std::printf("event before the stop: %s\nevent by the shutdown: %s\n", before_stop ? "yes" : "no",
                seen.load() ? "yes" : "no");
    return 0;
}
