// Correct clients that the misuse checks must never report: each row runs a
// client in a process of its own with checks=abort, so that one false alarm
// ends it, and expects exit status 0 and nothing on standard error. These
// are the clients a checker is most tempted to blame: one that shuts down in
// an exit handler or a static destructor, a forked child that exits, and an
// observer that waits for the library's lock.
#include "tync.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

constexpr std::uint32_t kEntrySize = sizeof(tync_camera_info);

// Starts the library, opens SIM-0 and switches the notification of
// AcquisitionStart on; returns the handle, or null.
tync_handle start_camera()
{
    tync_handle camera = nullptr;
    if (tync_startup(nullptr) != TYNC_OK || tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera) != TYNC_OK ||
        tync_set_enum_feature(camera, "EventNotification", "On") != TYNC_OK) {
        return nullptr;
    }
    return camera;
}

// ---- The clients ----------------------------------------------------------------
// Each returns the exit status it wants; it ends with exit(), so that every
// exit handler and the library's exit check run.

// Shuts the library down when the program ends, like a global RAII object.
// Made before the startup, so it is destroyed after anything the library
// could register with atexit at its startup.
struct LibraryOwner {
    LibraryOwner() = default;
    LibraryOwner(const LibraryOwner &) = delete;
    LibraryOwner &operator=(const LibraryOwner &) = delete;
    ~LibraryOwner() { tync_shutdown(); }
};

int raii_owner()
{
    static LibraryOwner owner;
    return start_camera() != nullptr ? 0 : 1;
}

void shut_down_at_exit()
{
    tync_shutdown();
}

int atexit_before_startup()
{
    std::atexit(shut_down_at_exit);
    return start_camera() != nullptr ? 0 : 1;
}

// Notes that an observer ran, for a thread that waits for it.
struct Delivered {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;

    static void observe(tync_handle, const char *, void *context)
    {
        auto *self = static_cast<Delivered *>(context);
        const std::lock_guard<std::mutex> lock(self->mutex);
        self->done = true;
        self->changed.notify_all();
    }
};

// LeakSanitizer cannot see, in a forked child, the threads of its parent,
// and takes what only they referenced for leaks: its check belongs to the
// processes that have all their threads. (A hook it asks at the check.)
bool leak_check_off = false;

} // namespace

extern "C" int __lsan_is_turned_off() // NOLINT(bugprone-reserved-identifier): LeakSanitizer's hook
{
    return leak_check_off ? 1 : 0;
}

namespace {

// The lines of the recording at path that hold text.
int lines_holding(const std::string &path, const char *text)
{
    int count = 0;
    for (const std::string &line : test_util::read_lines(path)) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// A camera of a running session with an observer on EventAcquisitionStart,
// its event raised and delivered, and the standard streams flushed: ready
// for a fork. The fork comes once the library's thread has run and waits
// again: a thread caught starting up could hold an allocator's lock that the
// child would never see released (a sanitizer's, above all). Null when a
// call failed.
tync_handle observed_camera_before_fork(Delivered *delivered)
{
    tync_handle camera = start_camera();
    if (camera == nullptr ||
        tync_register_feature_observer(camera, "EventAcquisitionStart", Delivered::observe, delivered) != TYNC_OK ||
        tync_run_command(camera, "AcquisitionStart") != TYNC_OK) {
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(delivered->mutex);
        delivered->changed.wait(lock, [&] { return delivered->done; });
    }
    std::fflush(nullptr);
    return camera;
}

// The child never started the library: its exit is not the parent's. With
// shut_down, its exit handler shuts the library down, which returns at once
// and leaves the parent's recording alone.
int forked_child(bool shut_down)
{
    // Recorded but under a sanitizer, whose allocator's lock the recording's
    // writer may hold at the fork: the child would never see it released.
    const bool recorded = SORVANE_SANITIZED == 0;
    const std::string recording = test_util::temp_path("forked-child.tyncrec");
    if (recorded) {
        setenv("TYNC_RECORD", recording.c_str(), 1);
    }
    Delivered delivered;
    if (observed_camera_before_fork(&delivered) == nullptr) {
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        leak_check_off = true;
        if (shut_down) {
            std::atexit(shut_down_at_exit);
        }
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    tync_shutdown();
    const int shutdowns = recorded ? lines_holding(recording, " shutdown") : 1;
    std::remove(recording.c_str());
    if (shutdowns != 1) {
        std::fprintf(stderr, "the recording holds %d shutdowns\n", shutdowns);
        return 3;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2;
}

int forked_child_exits()
{
    return forked_child(false);
}

int forked_child_shuts_down_at_exit()
{
    return forked_child(true);
}

// A forked child of a running session calls the library, as a worker
// process that inherits its parent's objects may: each call is answered at
// once (a startup -8, the others -2) and never reported, and the parent's
// recording, trace and reports get nothing of the child's.
int forked_child_calls_the_library()
{
    // Recorded and traced but under a sanitizer (see forked_child).
    const bool recorded = SORVANE_SANITIZED == 0;
    const std::string recording = test_util::temp_path("forked-calls.tyncrec");
    const std::string trace = test_util::temp_path("forked-calls.trace");
    const std::string reports = test_util::temp_path("forked-calls.reports");
    for (const std::string &path : {recording, trace, reports}) {
        std::remove(path.c_str());
    }
    if (recorded) {
        setenv("TYNC_RECORD", recording.c_str(), 1);
        setenv("TYNC_SIM_TRACE", trace.c_str(), 1);
    }
    const char *scenario = std::getenv("TYNC_SIM");
    setenv("TYNC_SIM", (std::string(scenario != nullptr ? scenario : "") + ";reports=" + reports).c_str(), 1);
    Delivered delivered;
    tync_handle camera = observed_camera_before_fork(&delivered);
    if (camera == nullptr) {
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        leak_check_off = true;
        tync_camera_info info[1] = {};
        std::uint32_t found = 0;
        tync_handle other = nullptr;
        const bool answered =
            tync_startup(nullptr) == TYNC_ERR_ALREADY_STARTED &&
            tync_list_cameras(info, 1, &found, kEntrySize) == TYNC_ERR_NOT_STARTED &&
            tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &other) == TYNC_ERR_NOT_STARTED && other == nullptr &&
            tync_set_enum_feature(camera, "EventSelector", "AcquisitionEnd") == TYNC_ERR_NOT_STARTED &&
            tync_register_feature_observer(camera, "EventAcquisitionEnd", Delivered::observe, &delivered) ==
                TYNC_ERR_NOT_STARTED &&
            tync_run_command(camera, "AcquisitionStop") == TYNC_ERR_NOT_STARTED;
        tync_shutdown();
        std::exit(answered ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    tync_shutdown();
    const bool untouched =
        !recorded || (lines_holding(recording, "startup") == 1 && lines_holding(recording, "list_cameras") == 0 &&
                      lines_holding(trace, "startup") == 1 && lines_holding(trace, "list_cameras") == 0);
    const bool unreported = test_util::read_lines(reports).empty();
    for (const std::string &path : {recording, trace, reports}) {
        std::remove(path.c_str());
    }
    if (!untouched || !unreported) {
        std::fprintf(stderr, "the child wrote into the parent's %s\n", !untouched ? "recording or trace" : "reports");
        return 3;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2;
}

// Children forked while another thread of the parent calls the library, and
// so may hold its locks at the fork: each child's call is answered at once,
// -2, without waiting for a lock that no thread of the child will let go.
int forked_children_while_a_thread_calls()
{
    constexpr int kChildren = 20;
    tync_handle camera = start_camera();
    if (camera == nullptr) {
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        while (!stop.load()) {
            tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart");
        }
    });
    int failed = 0;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            _exit(tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart") == TYNC_ERR_NOT_STARTED ? 0 : 4);
        }
        int status = 0;
        waitpid(child, &status, 0);
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    stop.store(true);
    caller.join();
    tync_shutdown();
    if (failed != 0) {
        std::fprintf(stderr, "%d of %d children were not answered -2\n", failed, kChildren);
        return 3;
    }
    return 0;
}

// A client that records its run starts a program that uses the library too
// (a test suite's subprocess), which inherits TYNC_RECORD: the program
// records nothing and says so on its standard error, once, and the client's
// recording holds the client's calls alone.
int starts_a_program_that_uses_the_library()
{
    const std::string recording = test_util::temp_path("starts-a-program.tyncrec");
    setenv("TYNC_RECORD", recording.c_str(), 1);
    if (start_camera() == nullptr) {
        return 1;
    }
    int err_pipe[2];
    if (pipe(err_pipe) != 0) {
        return 1;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(err_pipe[1], STDERR_FILENO);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(126);
        }
        execl(SORVANE_EXE, SORVANE_EXE, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err_pipe[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(err_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    tync_shutdown();
    const bool alone = lines_holding(recording, "list_cameras") == 0 && lines_holding(recording, "startup") == 1 &&
                       lines_holding(recording, " shutdown") == 1;
    std::remove(recording.c_str());
    const std::string expected = "tync: TYNC_RECORD \"" + recording +
                                 "\": another process is writing into it (a recording or a trace); nothing is "
                                 "recorded while TYNC_RECORD names this file\n";
    if (said != expected || !alone) {
        std::fprintf(stderr, "the program said \"%s\"; the recording is %s\n", said.c_str(),
                     alone ? "the client's alone" : "not the client's alone");
        return 3;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2;
}

// An observer that works 20 ms, well within its budget of 50 ms, and then
// makes one permitted call, which waits while another thread lists 6,000,000
// cameras under the library's lock: that wait is the library's time, not the
// observer's. The listing begins while the observer works.
struct LongListing {
    std::atomic<bool> working{false};
    std::mutex mutex;
    std::condition_variable called_back;
    bool done = false;
    std::int32_t call_back = TYNC_ERR_INTERNAL;

    static void observe(tync_handle camera, const char *, void *context)
    {
        auto *self = static_cast<LongListing *>(context);
        self->working.store(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        const std::int32_t status = tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart");
        std::lock_guard<std::mutex> lock(self->mutex);
        self->call_back = status;
        self->done = true;
        self->called_back.notify_all();
    }
};

int observer_waits_for_a_long_listing()
{
    constexpr std::uint32_t kCameras = 6000000;
    LongListing state;
    tync_handle camera = start_camera();
    if (camera == nullptr ||
        tync_register_feature_observer(camera, "EventAcquisitionStart", LongListing::observe, &state) != TYNC_OK ||
        tync_run_command(camera, "AcquisitionStart") != TYNC_OK) {
        return 1;
    }
    // Fresh memory, so that the listing's writes fault every page in.
    std::vector<tync_camera_info> cameras;
    cameras.reserve(kCameras);
    while (!state.working.load()) {
        std::this_thread::yield(); // the observer has begun: list now
    }
    std::uint32_t found = 0;
    const std::int32_t listed = tync_list_cameras(cameras.data(), kCameras, &found, kEntrySize);
    {
        // The shutdown would answer the observer's call "not started".
        std::unique_lock<std::mutex> lock(state.mutex);
        state.called_back.wait(lock, [&] { return state.done; });
    }
    tync_shutdown();
    return listed == TYNC_OK && state.call_back == TYNC_OK ? 0 : 3;
}

// Holds a lock of its own across the command, and its observer takes it: the
// command does not wait for its observers (tync.h), so that this cannot
// deadlock, whatever point a schedule gives the event.
std::mutex command_lock;
int observed_under_command_lock = 0;

void observe_under_command_lock(tync_handle, const char *, void *)
{
    const std::lock_guard<std::mutex> lock(command_lock);
    ++observed_under_command_lock;
}

int lock_held_across_the_command()
{
    tync_handle camera = start_camera();
    if (camera == nullptr || tync_register_feature_observer(camera, "EventAcquisitionStart", observe_under_command_lock,
                                                            nullptr) != TYNC_OK) {
        return 1;
    }
    {
        const std::lock_guard<std::mutex> lock(command_lock);
        if (tync_run_command(camera, "AcquisitionStart") != TYNC_OK) {
            return 1;
        }
    }
    tync_shutdown();
    return observed_under_command_lock == 1 ? 0 : 3;
}

// The same lock held by another thread across a call of its own, while the
// event of the main thread's command is due: no call waits for an observer
// either, so that a schedule that calls the observer during that call
// cannot deadlock this client.
int lock_held_across_another_threads_call()
{
    tync_handle camera = start_camera();
    if (camera == nullptr ||
        tync_register_feature_observer(camera, "EventAcquisitionStart", observe_under_command_lock, nullptr) !=
            TYNC_OK ||
        tync_run_command(camera, "AcquisitionStart") != TYNC_OK) {
        return 1;
    }
    std::int32_t listed = TYNC_ERR_INTERNAL;
    std::thread worker([&] {
        const std::lock_guard<std::mutex> lock(command_lock);
        std::uint32_t found = 0;
        listed = tync_list_cameras(nullptr, 0, &found, kEntrySize);
    });
    worker.join();
    tync_shutdown();
    return listed == TYNC_OK && observed_under_command_lock == 1 ? 0 : 3;
}

// ---- The table --------------------------------------------------------------------

struct Client {
    const char *name;
    const char *scenario; // added to checks=abort
    int (*run)();
};

void PrintTo(const Client &c, std::ostream *os)
{
    *os << c.name;
}

const Client kClients[] = {
    {"RaiiOwnerShutsDownInItsDestructor", "", raii_owner},
    {"AtexitHandlerRegisteredBeforeStartup", "", atexit_before_startup},
    {"ForkedChildExits", "", forked_child_exits},
    {"ForkedChildShutsDownAtExit", "", forked_child_shuts_down_at_exit},
    {"ForkedChildCallsTheLibrary", "", forked_child_calls_the_library},
    {"ForkedChildrenWhileAThreadCalls", "", forked_children_while_a_thread_calls},
    {"StartsAProgramThatUsesTheLibrary", "", starts_a_program_that_uses_the_library},
    {"ObserverWaitsForALongListing", "cameras=6000000;checks.observer_budget_ms=50", observer_waits_for_a_long_listing},
    // Seed 3 puts the first event at the eager point too, seed 2 at a later
    // call of the thread that raised it, seed 4 during a later call of
    // another thread (of which this client has none: at the shutdown).
    {"LockHeldAcrossTheCommand", "", lock_held_across_the_command},
    {"LockHeldAcrossTheCommandEager", "schedule=eager", lock_held_across_the_command},
    {"LockHeldAcrossTheCommandHold", "schedule=hold", lock_held_across_the_command},
    {"LockHeldAcrossTheCommandSeed2", "schedule=seed:2", lock_held_across_the_command},
    {"LockHeldAcrossTheCommandSeed3", "schedule=seed:3", lock_held_across_the_command},
    {"LockHeldAcrossTheCommandSeed4", "schedule=seed:4", lock_held_across_the_command},
    {"LockHeldAcrossAnotherThreadsCall", "", lock_held_across_another_threads_call},
    {"LockHeldAcrossAnotherThreadsCallOther1", "schedule=points:other1", lock_held_across_another_threads_call},
};

class CorrectClient : public testing::TestWithParam<Client> {};

// A guard against a client that hangs (a shutdown waiting for a thread that
// is not there), not a timing: the slowest row, the long listing, takes
// about 20 s on a busy machine. The bound stays under ctest's, so that a
// hang reads as one.
constexpr std::chrono::milliseconds kHangBound(300000);

TEST_P(CorrectClient, IsNeverReported)
{
    const Client &c = GetParam();
    const test_util::ChildRun run = test_util::run_child(
        [&] {
            setenv("TYNC_SIM", (std::string("checks=abort;") + c.scenario).c_str(), 1);
            unsetenv("TYNC_SIM_TRACE");
            unsetenv("TYNC_RECORD");
            return c.run();
        },
        kHangBound);
    ASSERT_FALSE(run.timed_out) << "still running after " << kHangBound.count() << " ms: it hangs";
    const std::string &text = run.err;
    EXPECT_TRUE(run.exited) << "ended by signal " << run.status - 128;
    EXPECT_EQ(run.exited ? run.status : -1, 0);
    // A sanitizer's runtime may note something of its own in a forked child
    // ("==pid==Running thread ... was not suspended"): not the library's.
    std::string library_lines;
    for (std::size_t begin = 0, end; begin < text.size(); begin = end + 1) {
        end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end;
        if (text.compare(begin, 2, "==") != 0) {
            library_lines += text.substr(begin, end - begin + 1);
        }
    }
    EXPECT_EQ(library_lines, "");
}

INSTANTIATE_TEST_SUITE_P(Table, CorrectClient, testing::ValuesIn(kClients),
                         [](const testing::TestParamInfo<Client> &info) { return std::string(info.param.name); });

} // namespace
