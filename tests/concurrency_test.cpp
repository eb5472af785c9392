// The simulated library under concurrent use: observers printing beside the
// caller, and many start-up/shutdown cycles. Meant to run under
// ThreadSanitizer as well as in the plain build.
#include "event_example.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "test_util.h"
#include "tync.h"

#if SORVANE_SANITIZED
#include <sanitizer/allocator_interface.h>
#endif

namespace {

std::size_t heap_in_use()
{
#if SORVANE_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

void count_event(tync_handle, const char *, void *context)
{
    static_cast<std::atomic<int> *>(context)->fetch_add(1);
}

tync_handle start_with_notification(tync_observer observer, void *context)
{
    unsetenv("TYNC_SIM");
    unsetenv("TYNC_SIM_TRACE");
    tync_handle camera = nullptr;
    EXPECT_EQ(tync_startup(nullptr), TYNC_OK);
    EXPECT_EQ(tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera), TYNC_OK);
    EXPECT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_OK);
    EXPECT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", observer, context), TYNC_OK);
    return camera;
}

TEST(Concurrency, ObserverLinesAndCallerLinesNeverTear)
{
    constexpr int kEvents = 2000;
    testing::internal::CaptureStdout();
    tync_handle camera = start_with_notification(event_observer, nullptr);
    for (int i = 0; i < kEvents; ++i) {
        std::printf("caller line %d\n", i);
        ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
        ASSERT_EQ(tync_run_command(camera, "AcquisitionStop"), TYNC_OK); // so that the next start raises again
    }
    tync_shutdown();
    const std::string out = testing::internal::GetCapturedStdout();

    int events = 0;
    int next_caller_line = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            continue; // the line feed each event line starts with
        }
        if (line == "Event EventAcquisitionStart has occured.") {
            ++events;
        } else {
            ASSERT_EQ(line, "caller line " + std::to_string(next_caller_line)) << "a torn or misplaced line";
            ++next_caller_line;
        }
    }
    EXPECT_EQ(next_caller_line, kEvents);
    EXPECT_EQ(events, kEvents);
}

TEST(Concurrency, ThousandStartupShutdownCyclesLeaveNothingBehind)
{
    std::atomic<int> delivered{0};
    auto cycle = [&] {
        tync_handle camera = start_with_notification(count_event, &delivered);
        EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
        tync_shutdown();
    };
    // Warm the allocator and the thread machinery up, and fill the library's
    // memory of earlier sessions' handles, which keeps the latest 256
    // sessions that opened a camera.
    for (int i = 0; i < 300; ++i) {
        cycle();
    }
    const std::size_t heap_before = heap_in_use();
    const int threads_before = test_util::thread_count();
    for (int i = 0; i < 1000; ++i) {
        cycle();
    }
    EXPECT_EQ(delivered.load(), 1300);
    // The last event thread may still be leaving the kernel's task list after
    // its join; a leak would be one thread per cycle.
    EXPECT_LE(test_util::thread_count(), threads_before + 1);
    const std::size_t heap_after = heap_in_use();
    EXPECT_LE(heap_after, heap_before + std::size_t{16} * 1024)
        << "heap grew by " << heap_after - heap_before << " bytes";
}

} // namespace

namespace {

// Startups and shutdowns on one thread, against shutdowns out of turn on
// another: every one is answered, nothing the library keeps between them is
// touched without its lock (ThreadSanitizer runs this too), and the library
// ends stopped.
TEST(Concurrency, ShutdownsRacingAStartupCycle)
{
    setenv("TYNC_SIM", "checks=off", 1);
    std::thread other([] {
        for (int i = 0; i < 2000; ++i) {
            tync_shutdown();
        }
    });
    for (int i = 0; i < 200; ++i) {
        if (tync_startup(nullptr) == TYNC_OK) {
            tync_shutdown();
        }
    }
    other.join();
    tync_shutdown();
    std::uint32_t found = 0;
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, sizeof(tync_camera_info)), TYNC_ERR_NOT_STARTED);
    unsetenv("TYNC_SIM");
}

} // namespace
