// The simulated camera library's contract, through its C interface: states,
// features, events and observers, listing, opening, the scenario and trace.
#include "tync.h"
#include "tync_sim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_util.h"

namespace {

// ---- Fixture ------------------------------------------------------------------

// Records every observer call. Shutdown is the synchronisation point: once it
// has returned, every event raised before it has been delivered, so counts
// are exact without waiting.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> features;
    std::vector<std::thread::id> threads;
    std::vector<tync_handle> cameras;

    static void observe(tync_handle camera, const char *feature, void *context)
    {
        auto *self = static_cast<Recorder *>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->features.emplace_back(feature);
        self->threads.push_back(std::this_thread::get_id());
        self->cameras.push_back(camera);
    }
};

class Sim : public testing::Test {
protected:
    void SetUp() override
    {
        // Counted after one session has come and gone, so that threads a
        // sanitizer's runtime starts with the first thread count as there;
        // and once the session's event thread, joined by the shutdown, has
        // left the kernel's task list, where it may linger for a moment.
        static const int baseline = [] {
            unsetenv("TYNC_SIM");
            unsetenv("TYNC_SIM_TRACE");
            EXPECT_EQ(tync_startup(nullptr), TYNC_OK);
            const int in_session = test_util::thread_count(); // the event thread among them
            tync_shutdown();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (test_util::thread_count() >= in_session && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            return test_util::thread_count();
        }();
        threads_before_ = baseline;
    }

    // Shuts down what the test left running, then checks that nothing is
    // left: the library starts afresh and its event thread is gone.
    void TearDown() override
    {
        testing::internal::CaptureStderr(); // a test that chose checks=report may have shut down already
        tync_shutdown();
        testing::internal::GetCapturedStderr();
        unsetenv("TYNC_SIM_TRACE");
        setenv("TYNC_SIM", "checks=off", 1);
        EXPECT_EQ(tync_startup(nullptr), TYNC_OK) << "the library was still started";
        tync_shutdown();
        std::uint32_t found = 0;
        EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, sizeof(tync_camera_info)), TYNC_ERR_NOT_STARTED);
        // A joined thread may linger in the kernel's task list for a moment.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (test_util::thread_count() > threads_before_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(test_util::thread_count(), threads_before_) << "a thread of the library is still running";
        unsetenv("TYNC_SIM");
    }

    // Sets TYNC_SIM for the next startup. Unless the test chooses what misuse
    // does (checks=...), any report it did not ask for ends the process, so
    // that every test is also a check against false alarms. The teardown's
    // shutdown may find the library shut down already: that rule is muted.
    static void use_scenario(const std::string &scenario)
    {
        std::string strict = scenario;
        if (scenario.find("checks=") == std::string::npos) {
            const std::string mute = "checks.mute=";
            const std::size_t at = strict.find(mute);
            if (at != std::string::npos) {
                strict.insert(at + mute.size(), "TYNC-SHUTDOWN-NOT-STARTED,");
            } else {
                strict += ";checks.mute=TYNC-SHUTDOWN-NOT-STARTED";
            }
            strict = "checks=abort;" + strict;
        }
        setenv("TYNC_SIM", strict.c_str(), 1);
    }

    // A session without a recording, so that no later call is matched
    // against the one replayed last.
    static void end_replay()
    {
        use_scenario("");
        ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
        tync_shutdown();
    }

    // Starts the library with this scenario and opens SIM-0.
    void start(const std::string &scenario = "")
    {
        use_scenario(scenario);
        ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
        ASSERT_EQ(tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera), TYNC_OK);
        ASSERT_NE(camera, nullptr);
    }

    // Starts the library with its trace going to a FIFO at path, whose only
    // reader has left by the time this returns; standard error is captured.
    void start_tracing_to_a_reader_that_leaves(const std::string &path)
    {
        std::remove(path.c_str());
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        setenv("TYNC_SIM_TRACE", path.c_str(), 1);
        testing::internal::CaptureStderr();
        start();
        close(reader);
    }

    void observe(const char *feature)
    {
        ASSERT_EQ(tync_register_feature_observer(camera, feature, Recorder::observe, &recorder), TYNC_OK);
    }

    void set(const char *feature, const char *entry)
    {
        ASSERT_EQ(tync_set_enum_feature(camera, feature, entry), TYNC_OK);
    }

    tync_handle camera = nullptr;
    Recorder recorder;
    int threads_before_ = 0;
};

constexpr std::uint32_t kEntrySize = sizeof(tync_camera_info);

// ---- States -----------------------------------------------------------------

TEST_F(Sim, EveryCallBeforeStartupAndAfterShutdownAnswersNotStarted)
{
    tync_camera_info info[1];
    std::uint32_t found = 7;
    tync_handle handle = nullptr;
    auto answers_not_started = [&](const char *when) {
        EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, kEntrySize), TYNC_ERR_NOT_STARTED) << when;
        EXPECT_EQ(tync_list_cameras(info, 1, &found, kEntrySize), TYNC_ERR_NOT_STARTED) << when;
        EXPECT_EQ(tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &handle), TYNC_ERR_NOT_STARTED) << when;
        EXPECT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_ERR_NOT_STARTED) << when;
        EXPECT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", Recorder::observe, &recorder),
                  TYNC_ERR_NOT_STARTED)
            << when;
        EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_ERR_NOT_STARTED) << when;
        EXPECT_EQ(found, 7u) << when;
        EXPECT_EQ(handle, nullptr) << when;
    };
    // Each of these calls is misuse, and is reported as such.
    const auto reported = [](const std::string &err) {
        return std::count_if(err.begin(), err.end(), [](char c) { return c == '\n'; });
    };
    testing::internal::CaptureStderr();
    answers_not_started("before startup");
    tync_shutdown(); // without a startup: nothing to do
    EXPECT_EQ(reported(testing::internal::GetCapturedStderr()), 7);
    start("checks=report");
    testing::internal::CaptureStderr();
    EXPECT_EQ(tync_startup(nullptr), TYNC_ERR_ALREADY_STARTED);
    tync_shutdown();
    answers_not_started("after shutdown");
    EXPECT_EQ(reported(testing::internal::GetCapturedStderr()), 7);
}

TEST_F(Sim, StartsAgainAfterShutdownWithNothingLeftOver)
{
    start();
    observe("EventAcquisitionStart");
    set("EventNotification", "On");
    tync_shutdown();

    // A new session: the old handle is unknown, the notification is Off
    // again, and the old observer is gone.
    tync_handle old = camera;
    use_scenario("checks.mute=TYNC-STALE-HANDLE");
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
    ASSERT_EQ(tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera), TYNC_OK);
    EXPECT_NE(camera, old) << "a handle was issued again in a later session";
    EXPECT_EQ(tync_run_command(old, "AcquisitionStart"), TYNC_ERR_BAD_HANDLE);
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();
    EXPECT_TRUE(recorder.features.empty());
}

// ---- Calls that fail, and leave everything as it was ------------------------

TEST_F(Sim, RejectsBadCallsWithTheirCode)
{
    start("checks=off");
    tync_handle unknown = reinterpret_cast<tync_handle>(&recorder);
    struct Row {
        const char *name;
        std::function<std::int32_t()> call;
        std::int32_t status;
    };
    const Row rows[] = {
        {"unknown feature", [&] { return tync_set_enum_feature(camera, "Gain", "On"); }, TYNC_ERR_NOT_FOUND},
        {"unknown entry", [&] { return tync_set_enum_feature(camera, "EventNotification", "Sometimes"); },
         TYNC_ERR_INVALID_VALUE},
        {"entry of another enumeration", [&] { return tync_set_enum_feature(camera, "EventSelector", "On"); },
         TYNC_ERR_INVALID_VALUE},
        {"set_enum on a command", [&] { return tync_set_enum_feature(camera, "AcquisitionStart", "On"); },
         TYNC_ERR_WRONG_TYPE},
        {"set_enum on an event", [&] { return tync_set_enum_feature(camera, "EventAcquisitionStart", "On"); },
         TYNC_ERR_WRONG_TYPE},
        {"run_command on an enumeration", [&] { return tync_run_command(camera, "EventSelector"); },
         TYNC_ERR_WRONG_TYPE},
        {"unknown command", [&] { return tync_run_command(camera, "TriggerSoftware"); }, TYNC_ERR_NOT_FOUND},
        {"null handle", [&] { return tync_run_command(nullptr, "AcquisitionStop"); }, TYNC_ERR_BAD_HANDLE},
        {"unknown handle", [&] { return tync_run_command(unknown, "AcquisitionStart"); }, TYNC_ERR_BAD_HANDLE},
        {"set_enum, null handle", [&] { return tync_set_enum_feature(nullptr, "EventNotification", "On"); },
         TYNC_ERR_BAD_HANDLE},
        {"register, unknown handle",
         [&] { return tync_register_feature_observer(unknown, "EventAcquisitionStart", Recorder::observe, nullptr); },
         TYNC_ERR_BAD_HANDLE},
        {"register, null observer",
         [&] { return tync_register_feature_observer(camera, "EventAcquisitionStart", nullptr, nullptr); },
         TYNC_ERR_BAD_PARAMETER},
        {"register, unknown feature",
         [&] { return tync_register_feature_observer(camera, "EventGone", Recorder::observe, nullptr); },
         TYNC_ERR_NOT_FOUND},
        {"register on a command",
         [&] { return tync_register_feature_observer(camera, "AcquisitionStart", Recorder::observe, nullptr); },
         TYNC_ERR_WRONG_TYPE},
        {"register on an enumeration",
         [&] { return tync_register_feature_observer(camera, "EventNotification", Recorder::observe, nullptr); },
         TYNC_ERR_WRONG_TYPE},
        {"null feature name", [&] { return tync_run_command(camera, nullptr); }, TYNC_ERR_BAD_PARAMETER},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.call(), row.status) << row.name;
    }
    // None of them switched the notification on: acquisition raises nothing.
    observe("EventAcquisitionStart");
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();
    EXPECT_TRUE(recorder.features.empty());
}

// ---- Events and observers -------------------------------------------------

// Each row runs twice. Delivered, the cameras call the observers of the
// row's events. Dropped (events=drop), nothing is delivered, and the layer,
// which follows the camera with its own model from the calls answered 0,
// reports each observer it counted due and never called: it counts exactly
// the row's events.
TEST_F(Sim, NotificationDecidesWhichCommandsRaiseEvents)
{
    struct Row {
        const char *name;
        std::vector<std::pair<const char *, const char *>> settings; // (feature, entry) in order
        std::vector<const char *> commands;
        std::vector<std::string> events;
    };
    const std::vector<Row> rows = {
        {"off by default", {}, {"AcquisitionStart", "AcquisitionStop"}, {}},
        {"on: every time",
         {{"EventSelector", "AcquisitionStart"}, {"EventNotification", "On"}},
         {"AcquisitionStart", "AcquisitionStop", "AcquisitionStart"},
         {"EventAcquisitionStart", "EventAcquisitionStart"}},
        {"once: then off",
         {{"EventNotification", "Once"}},
         {"AcquisitionStart", "AcquisitionStop", "AcquisitionStart"},
         {"EventAcquisitionStart"}},
        {"switched off again", {{"EventNotification", "On"}, {"EventNotification", "Off"}}, {"AcquisitionStart"}, {}},
        {"applies to the selected event only",
         {{"EventSelector", "AcquisitionEnd"}, {"EventNotification", "On"}},
         {"AcquisitionStart", "AcquisitionStop"},
         {"EventAcquisitionEnd"}},
        {"each event keeps its own",
         {{"EventNotification", "On"}, {"EventSelector", "AcquisitionEnd"}, {"EventNotification", "Once"}},
         {"AcquisitionStart", "AcquisitionStop", "AcquisitionStart", "AcquisitionStop"},
         {"EventAcquisitionStart", "EventAcquisitionEnd", "EventAcquisitionStart"}},
        {"a stop while idle and a start while acquiring raise nothing",
         {{"EventNotification", "On"}, {"EventSelector", "AcquisitionEnd"}, {"EventNotification", "On"}},
         {"AcquisitionStop", "AcquisitionStart", "AcquisitionStart", "AcquisitionStop", "AcquisitionStop"},
         {"EventAcquisitionStart", "EventAcquisitionEnd"}},
    };
    const std::regex lost("signalled (\\w+) (\\d+) times? with an observer");
    for (const Row &row : rows) {
        for (const bool delivered : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (delivered ? ", delivered" : ", dropped"));
            Recorder recorder_for_row;
            // A row that raises nothing for the observers waits for what the
            // notification keeps off: a mistake the layer reports, muted here.
            start(delivered ? "checks.mute=TYNC-NOTIFICATION-OFF"
                            : "events=drop;checks=report;checks.mute=TYNC-NOTIFICATION-OFF");
            for (const char *feature : {"EventAcquisitionStart", "EventAcquisitionEnd", "EventFrameStart"}) {
                ASSERT_EQ(tync_register_feature_observer(camera, feature, Recorder::observe, &recorder_for_row),
                          TYNC_OK);
            }
            for (const auto &setting : row.settings) {
                set(setting.first, setting.second);
            }
            for (const char *command : row.commands) {
                EXPECT_EQ(tync_run_command(camera, command), TYNC_OK);
            }
            testing::internal::CaptureStderr();
            tync_shutdown();
            const std::string err = testing::internal::GetCapturedStderr();
            if (delivered) {
                EXPECT_EQ(recorder_for_row.features, row.events);
                continue;
            }
            EXPECT_TRUE(recorder_for_row.features.empty());
            std::map<std::string, int> due;
            for (const std::string &event : row.events) {
                ++due[event];
            }
            std::map<std::string, int> reported;
            for (std::sregex_iterator it(err.begin(), err.end(), lost), end; it != end; ++it) {
                reported[(*it)[1]] += std::stoi((*it)[2]);
            }
            EXPECT_EQ(reported, due) << err;
        }
    }
}

TEST_F(Sim, ObserverRunsOnTheLibrarysThreadWithItsArguments)
{
    start();
    Recorder second;
    observe("EventAcquisitionStart");
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", Recorder::observe, &second), TYNC_OK);
    set("EventNotification", "On");
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();

    for (Recorder *r : {&recorder, &second}) {
        ASSERT_EQ(r->features.size(), 1u);
        EXPECT_EQ(r->features[0], "EventAcquisitionStart");
        EXPECT_EQ(r->cameras[0], camera);
        EXPECT_NE(r->threads[0], std::this_thread::get_id());
    }
}

// Dropped events reach no observer, and the layer reports the library that
// lost them.
TEST_F(Sim, DroppedEventsReachNoObserver)
{
    start("events=drop; checks=report");
    observe("EventAcquisitionStart");
    set("EventNotification", "On");
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    testing::internal::CaptureStderr();
    tync_shutdown();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(recorder.features.empty());
    EXPECT_NE(err.find("tync: TYNC-LIB-LOST-EVENT: shutdown: camera \"SIM-0\" signalled EventAcquisitionStart 1 time"),
              std::string::npos)
        << err;
}

// A thread that ends inside an observer (as a Python interpreter that exits
// ends its other threads) unwinds through the library and ends; nothing
// aborts, the shutdown returns, and the next session delivers its events:
// no lock of the library stayed held.
TEST_F(Sim, AThreadThatEndsInsideAnObserverLeavesTheLibraryWhole)
{
    start("checks=abort");
    ASSERT_EQ(
        tync_register_feature_observer(
            camera, "EventAcquisitionStart", [](tync_handle, const char *, void *) { pthread_exit(nullptr); }, nullptr),
        TYNC_OK);
    set("EventNotification", "On");
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();

    start("checks=abort; checks.mute=TYNC-SHUTDOWN-NOT-STARTED"); // the teardown shuts down once more
    observe("EventAcquisitionStart");
    set("EventNotification", "On");
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();
    EXPECT_EQ(recorder.features, std::vector<std::string>{"EventAcquisitionStart"});
}

// A slow observer: each call blocks until the test opens the gate, notes
// whether tync_shutdown had already returned when it ran, and calls back into
// the library.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool shutdown_returned = false;
    int calls = 0;
    int calls_after_shutdown = 0;
    std::vector<std::int32_t> call_backs; // what the observer's calls into the library answered

    static void observe(tync_handle camera, const char *, void *context)
    {
        auto *gate = static_cast<Gate *>(context);
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->calls;
        gate->changed.notify_all();
        gate->changed.wait(lock, [gate] { return gate->open; });
        gate->calls_after_shutdown += gate->shutdown_returned ? 1 : 0;
        lock.unlock();
        // Calling back into the library from an observer must not deadlock
        // a shutdown that is waiting for this observer.
        const std::int32_t status = tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart");
        lock.lock();
        gate->call_backs.push_back(status);
    }
};

TEST_F(Sim, ShutdownWaitsForARunningObserverAndNoneRunsAfterIt)
{
    start("checks.mute=TYNC-NOT-STARTED"); // the test thread's probe below is a call during the shutdown
    Gate gate;
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", Gate::observe, &gate), TYNC_OK);
    set("EventNotification", "On");
    for (const char *command :
         {"AcquisitionStart", "AcquisitionStop", "AcquisitionStart", "AcquisitionStop", "AcquisitionStart"}) {
        ASSERT_EQ(tync_run_command(camera, command), TYNC_OK);
    }
    {
        // The first observer call is running (and blocked) before shutdown starts.
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.calls == 1; }));
    }
    std::thread stopper([&] {
        tync_shutdown();
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.shutdown_returned = true;
    });
    // The shutdown has begun once a call from this thread answers "not
    // started"; nothing else can be observed of it while the observer blocks.
    std::uint32_t found = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::int32_t probe = TYNC_OK;
    while ((probe = tync_list_cameras(nullptr, 0, &found, kEntrySize)) == TYNC_OK &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(probe, TYNC_ERR_NOT_STARTED);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_FALSE(gate.shutdown_returned) << "the shutdown returned while an observer was still blocked";
        gate.open = true;
    }
    gate.changed.notify_all();
    stopper.join();

    EXPECT_EQ(gate.calls, 3); // all three raised events were delivered
    EXPECT_EQ(gate.calls_after_shutdown, 0);
    // Observers still delivered during the shutdown are answered "not started".
    EXPECT_EQ(gate.call_backs, std::vector<std::int32_t>(3, TYNC_ERR_NOT_STARTED));
}

void shut_down_from_observer(tync_handle, const char *, void *context)
{
    tync_shutdown();
    *static_cast<int *>(context) += 1;
}

// An observer call that begins during the shutdown (schedule=hold keeps
// every event for it) and does not return is said once the budget has
// passed: the observer waits until the report has reached standard error,
// which the test reads through a pipe.
TEST_F(Sim, AShutdownHeldUpByAnObserverCallItBeganIsReported)
{
    test_util::StderrReader stderr_reader;
    ASSERT_TRUE(stderr_reader.reading());
    const auto observe = [](tync_handle, const char *, void *context) {
        static_cast<test_util::StderrReader *>(context)->wait_for("TYNC-SLOW-OBSERVER");
    };
    start("checks=report;checks.observer_budget_ms=1;schedule=hold");
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", observe, &stderr_reader), TYNC_OK);
    ASSERT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_OK);
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown(); // delivers the held event, and waits for its observer
    const std::string said = stderr_reader.said();
    EXPECT_NE(said.find("tync: TYNC-SLOW-OBSERVER: observer [SIM-0] \"EventAcquisitionStart\": tync_shutdown has "
                        "waited "),
              std::string::npos)
        << said;
}

TEST_F(Sim, ShutdownFromAnObserverIsIgnored)
{
    start("checks.mute=TYNC-SHUTDOWN-IN-OBSERVER,TYNC-NOT-STARTED");
    int calls = 0;
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", shut_down_from_observer, &calls),
              TYNC_OK);
    set("EventNotification", "On");
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_ERR_NOT_STARTED);
}

// ---- Misuse --------------------------------------------------------------------

constexpr std::int32_t kNoStatus = INT32_MIN; // the call returns nothing

// An observer that calls back into the library, recording what it answered.
struct CallBack {
    std::function<std::int32_t()> call;
    std::int32_t answered = kNoStatus;

    static void observe(tync_handle, const char *, void *context)
    {
        auto *self = static_cast<CallBack *>(context);
        self->answered = self->call();
    }
};

void raise_and_shut_down(tync_handle camera);

// Makes call from inside an observer of camera, and returns what it answered.
std::int32_t call_from_observer(tync_handle camera, std::function<std::int32_t()> call)
{
    CallBack back{std::move(call)};
    EXPECT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", CallBack::observe, &back), TYNC_OK);
    raise_and_shut_down(camera);
    return back.answered;
}

void slow_observer(tync_handle, const char *, void *)
{
    // Busy on purpose, for longer than the 1 ms budget the case sets.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Raises EventAcquisitionStart once for the observers of camera, and returns
// when they have run: the shutdown delivers every raised event.
void raise_and_shut_down(tync_handle camera)
{
    EXPECT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_OK);
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();
}

struct MisuseCase {
    const char *name;
    const char *scenario;                              // TYNC_SIM, with the library then started and SIM-0 open
    std::function<std::int32_t(tync_handle)> sequence; // ends with the call under test; returns what it answered
    std::int32_t status;                               // what that call answers
    const char *rule;                                  // the rule it breaks, or null: no misuse
    const char *call;                                  // how the report names the call
};

void PrintTo(const MisuseCase &c, std::ostream *os)
{
    *os << c.name;
}

// A handle the library never issued. The handle itself is the constant.
const tync_handle kForged = reinterpret_cast<tync_handle>(0x1234); // NOLINT(misc-misplaced-const)

const std::vector<MisuseCase> &misuse_cases()
{
    static const std::vector<MisuseCase> table = {
        // Misuse: one report each, and the status the contract gives.
        {"CallAfterShutdown", "",
         [](tync_handle camera) {
             tync_shutdown();
             return tync_run_command(camera, "AcquisitionStart");
         },
         TYNC_ERR_NOT_STARTED, "TYNC-NOT-STARTED", "run_command [SIM-0 of session "},
        {"StaleHandle", "",
         [](tync_handle camera) {
             tync_shutdown();
             tync_handle again = nullptr;
             EXPECT_EQ(tync_startup(nullptr), TYNC_OK);
             EXPECT_EQ(tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &again), TYNC_OK);
             return tync_run_command(camera, "AcquisitionStart");
         },
         TYNC_ERR_BAD_HANDLE, "TYNC-STALE-HANDLE", "run_command [SIM-0 of session "},
        {"HandleNeverIssued", "", [](tync_handle) { return tync_run_command(kForged, "AcquisitionStart"); },
         TYNC_ERR_BAD_HANDLE, "TYNC-UNKNOWN-HANDLE", "run_command [unknown 0x1234] \"AcquisitionStart\" -> -4: "},
        {"StartupWhileStarted", "", [](tync_handle) { return tync_startup(nullptr); }, TYNC_ERR_ALREADY_STARTED,
         "TYNC-ALREADY-STARTED", "startup null -> -8: "},
        {"StartupInObserver", "",
         [](tync_handle camera) { return call_from_observer(camera, [] { return tync_startup(nullptr); }); },
         TYNC_ERR_ALREADY_STARTED, "TYNC-ALREADY-STARTED", "startup null -> -8: "},
        {"ShutdownWhileNotStarted", "",
         [](tync_handle) {
             tync_shutdown();
             tync_shutdown();
             return kNoStatus;
         },
         kNoStatus, "TYNC-SHUTDOWN-NOT-STARTED", "shutdown: "},
        {"ShutdownInObserver", "",
         [](tync_handle camera) {
             return call_from_observer(camera, [] {
                 tync_shutdown();
                 return kNoStatus;
             });
         },
         kNoStatus, "TYNC-SHUTDOWN-IN-OBSERVER", "shutdown: "},
        {"ListingEntrySize", "",
         [](tync_handle) {
             std::uint32_t found = 0;
             return tync_list_cameras(nullptr, 0, &found, kEntrySize - 1);
         },
         TYNC_ERR_BAD_PARAMETER, "TYNC-BAD-ARGUMENT", "list_cameras null 0 ptr 79 -> -5: "},
        {"ListingNullFound", "", [](tync_handle) { return tync_list_cameras(nullptr, 0, nullptr, kEntrySize); },
         TYNC_ERR_BAD_PARAMETER, "TYNC-BAD-ARGUMENT", "list_cameras null 0 null 80 -> -5: "},
        {"ListingNullArrayWithCapacity", "",
         [](tync_handle) {
             std::uint32_t found = 0;
             return tync_list_cameras(nullptr, 2, &found, kEntrySize);
         },
         TYNC_ERR_BAD_PARAMETER, "TYNC-BAD-ARGUMENT", "list_cameras null 2 ptr 80 -> -5: "},
        {"OpenForOtherAccess", "",
         [](tync_handle) {
             tync_handle handle = nullptr;
             return tync_open_camera("SIM-1", 2, &handle);
         },
         TYNC_ERR_BAD_PARAMETER, "TYNC-BAD-ARGUMENT", "open_camera \"SIM-1\" 2 ptr -> -5: "},
        {"SameObserverTwice", "",
         [](tync_handle camera) {
             tync_register_feature_observer(camera, "EventAcquisitionStart", Recorder::observe, nullptr);
             return tync_register_feature_observer(camera, "EventAcquisitionStart", Recorder::observe, nullptr);
         },
         TYNC_OK, "TYNC-DUPLICATE-OBSERVER",
         "register_feature_observer [SIM-0] \"EventAcquisitionStart\" ptr null -> 0: "},
        {"ObserverOnACommand", "",
         [](tync_handle camera) {
             return tync_register_feature_observer(camera, "AcquisitionStart", Recorder::observe, nullptr);
         },
         TYNC_ERR_WRONG_TYPE, "TYNC-WRONG-FEATURE-TYPE", "register_feature_observer [SIM-0] \"AcquisitionStart\" "},
        {"SlowObserver", "checks.observer_budget_ms=1",
         [](tync_handle camera) {
             EXPECT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", slow_observer, nullptr),
                       TYNC_OK);
             raise_and_shut_down(camera);
             return kNoStatus;
         },
         kNoStatus, "TYNC-SLOW-OBSERVER", "observer [SIM-0] \"EventAcquisitionStart\": "},
        // A value shaped like a handle of the last session, for an open that
        // session never made (handles count a session's opens upwards from
        // bit 4): not stale, since it was never issued.
        {"ForgedHandleOfAnEarlierSession", "",
         [](tync_handle camera) {
             tync_shutdown();
             tync_handle again = nullptr;
             EXPECT_EQ(tync_startup(nullptr), TYNC_OK);
             EXPECT_EQ(tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &again), TYNC_OK);
             const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(camera) + (5u << 4);
             const auto forged = reinterpret_cast<tync_handle>(value); // NOLINT(performance-no-int-to-ptr): a token
             return tync_run_command(forged, "AcquisitionStart");
         },
         TYNC_ERR_BAD_HANDLE, "TYNC-UNKNOWN-HANDLE", "run_command [unknown 0x"},
        // A null feature is told a feature of the type the call needs.
        {"CommandNamedNull", "", [](tync_handle camera) { return tync_run_command(camera, nullptr); },
         TYNC_ERR_BAD_PARAMETER, "TYNC-BAD-ARGUMENT",
         "run_command [SIM-0] null -> -5: the feature's name is null, where tync.h wants the command's name, e.g. "
         "\"AcquisitionStart\". Pass what tync.h says."},
        {"EventNamedNull", "",
         [](tync_handle camera) { return tync_register_feature_observer(camera, nullptr, Recorder::observe, nullptr); },
         TYNC_ERR_BAD_PARAMETER, "TYNC-BAD-ARGUMENT",
         "register_feature_observer [SIM-0] null ptr null -> -5: the feature's name is null, where tync.h wants the "
         "event feature's name, e.g. \"EventAcquisitionStart\". Pass what tync.h says."},

        // Errors a correct client can meet: answered, never reported.
        {"NullHandle", "", [](tync_handle) { return tync_run_command(nullptr, "AcquisitionStop"); },
         TYNC_ERR_BAD_HANDLE, nullptr, nullptr},
        {"UnknownCameraId", "",
         [](tync_handle) {
             tync_handle handle = nullptr;
             return tync_open_camera("SIM-9", TYNC_ACCESS_FULL, &handle);
         },
         TYNC_ERR_NOT_FOUND, nullptr, nullptr},
        {"NoSuchEntry", "",
         [](tync_handle camera) { return tync_set_enum_feature(camera, "EventNotification", "Sometimes"); },
         TYNC_ERR_INVALID_VALUE, nullptr, nullptr},
        {"InjectedFailure", "fail.run_command=-12",
         [](tync_handle camera) { return tync_run_command(camera, "AcquisitionStart"); }, -12, nullptr, nullptr},
        {"NoCamerasLeft", "hotplug=-2",
         [](tync_handle) {
             std::uint32_t found = 0;
             EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, kEntrySize), TYNC_OK);
             const std::int32_t status = tync_list_cameras(nullptr, 0, &found, kEntrySize);
             EXPECT_EQ(found, 0u);
             return status;
         },
         TYNC_OK, nullptr, nullptr},
        {"UnpluggedCamera", "hotplug=-1",
         [](tync_handle) {
             tync_handle second = nullptr;
             std::uint32_t found = 0;
             EXPECT_EQ(tync_open_camera("SIM-1", TYNC_ACCESS_FULL, &second), TYNC_OK);
             EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, kEntrySize), TYNC_OK); // SIM-1 goes after this
             EXPECT_EQ(tync_open_camera("SIM-1", TYNC_ACCESS_FULL, &second), TYNC_ERR_NOT_FOUND);
             return tync_run_command(second, "AcquisitionStart");
         },
         TYNC_ERR_NOT_FOUND, nullptr, nullptr},

        // The settings: a muted rule, and checks that are off, report nothing.
        {"MutedRule", "checks.mute=TYNC-BAD-ARGUMENT, TYNC-UNKNOWN-HANDLE",
         [](tync_handle) { return tync_run_command(kForged, "AcquisitionStart"); }, TYNC_ERR_BAD_HANDLE, nullptr,
         nullptr},
        {"ChecksOff", "checks=off", [](tync_handle) { return tync_startup(nullptr); }, TYNC_ERR_ALREADY_STARTED,
         nullptr, nullptr},
        {"NoObserverBudget", "checks.observer_budget_ms=0",
         [](tync_handle camera) {
             EXPECT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", slow_observer, nullptr),
                       TYNC_OK);
             raise_and_shut_down(camera);
             return kNoStatus;
         },
         kNoStatus, nullptr, nullptr},
    };
    return table;
}

class Misuse : public Sim, public testing::WithParamInterface<MisuseCase> {};

TEST_P(Misuse, IsReportedOnceWithTheStatusOfTheContract)
{
    const MisuseCase &c = GetParam();
    const std::string trace_path = test_util::temp_path(std::string("misuse-") + c.name + ".txt");
    std::remove(trace_path.c_str());
    setenv("TYNC_SIM_TRACE", trace_path.c_str(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    start(std::string("cameras=2;") + (c.rule != nullptr ? "checks=report;" : "") + c.scenario);
    const std::int32_t status = c.sequence(camera);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a check wrote to standard output";
    const std::vector<std::string> trace = test_util::read_lines(trace_path);
    std::remove(trace_path.c_str());

    EXPECT_EQ(status, c.status);
    int traced = 0;
    for (const std::string &line : trace) {
        traced += line.compare(0, 7, "misuse ") == 0 ? 1 : 0;
    }
    if (c.rule == nullptr) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(traced, 0);
        return;
    }
    // One line: the rule, the call as the trace writes it, what is wrong, what to do.
    const std::string prefix = "tync: " + std::string(c.rule) + ": ";
    ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.compare(0, prefix.size(), prefix), 0) << err;
    EXPECT_NE(err.find(c.call), std::string::npos) << err;
    EXPECT_EQ(traced, 1);
    EXPECT_NE(
        std::find_if(trace.begin(), trace.end(),
                     [&](const std::string &line) { return line.rfind("misuse " + std::string(c.rule), 0) == 0; }),
        trace.end());
}

INSTANTIATE_TEST_SUITE_P(Table, Misuse, testing::ValuesIn(misuse_cases()),
                         [](const testing::TestParamInfo<MisuseCase> &info) { return std::string(info.param.name); });

// ---- Silent mistakes --------------------------------------------------------------

// A mistake that no status shows: each row's calls, made twice over where
// the mistake can repeat, answer what they answer with the checks off; the
// rule is reported once for each camera and event (or name), with the
// problem's words; muted, it is not reported. A row without a rule is a
// correct client that must stay silent.
struct SilentMistakeCase {
    const char *name;
    std::function<std::vector<std::int32_t>(tync_handle)> calls; // on SIM-0 (and SIM-1): their statuses in order
    const char *rule;                                            // the rule, or null: none may be reported
    int reports;                                                 // how many times
    const char *problem;                                         // in each report
    const char *beside = nullptr;                                // a rule the mistake breaks too, muted in every run
};

void PrintTo(const SilentMistakeCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs each command in turn, twice over, and adds their statuses.
void run_twice(tync_handle camera, std::initializer_list<const char *> commands, std::vector<std::int32_t> *statuses)
{
    for (int round = 0; round < 2; ++round) {
        for (const char *command : commands) {
            statuses->push_back(tync_run_command(camera, command));
        }
    }
}

void ignore_event(tync_handle, const char *, void *) {}

// The statuses given, then those of starting and stopping camera twice.
std::vector<std::int32_t> started_and_stopped_twice(tync_handle camera, std::vector<std::int32_t> statuses)
{
    run_twice(camera, {"AcquisitionStart", "AcquisitionStop"}, &statuses);
    return statuses;
}

std::int32_t observe_on(tync_handle camera, const char *feature, void *context = nullptr)
{
    return tync_register_feature_observer(camera, feature, ignore_event, context);
}

tync_handle open_second()
{
    tync_handle second = nullptr;
    EXPECT_EQ(tync_open_camera("SIM-1", TYNC_ACCESS_FULL, &second), TYNC_OK);
    return second;
}

const std::vector<SilentMistakeCase> &silent_mistake_cases()
{
    static int a = 0;
    static int b = 0;
    static const std::vector<SilentMistakeCase> table = {
        {"ObserverOnAnEventLeftOff",
         [](tync_handle camera) {
             return started_and_stopped_twice(camera, {observe_on(camera, "EventAcquisitionStart")});
         },
         "TYNC-NOTIFICATION-OFF", 1,
         "an observer is registered on EventAcquisitionStart of camera \"SIM-0\", but EventNotification has never "
         "set AcquisitionStart On on this camera"},
        {"ObserverOnAnEventLeftOffOnTwoCameras",
         [](tync_handle camera) {
             tync_handle second = open_second();
             const std::vector<std::int32_t> s = started_and_stopped_twice(
                 camera, {observe_on(camera, "EventAcquisitionEnd"), observe_on(second, "EventAcquisitionEnd")});
             return started_and_stopped_twice(second, s);
         },
         "TYNC-NOTIFICATION-OFF", 2, "but EventNotification has never set AcquisitionEnd On on this camera"},
        {"EventRaisedWithNoObserver",
         [](tync_handle camera) {
             return started_and_stopped_twice(camera, {tync_set_enum_feature(camera, "EventNotification", "On")});
         },
         "TYNC-EVENT-UNOBSERVED", 1,
         "camera \"SIM-0\" raised AcquisitionStart (its notification is on) with no observer registered on "
         "EventAcquisitionStart of this camera"},
        {"EventRaisedWithTheObserverOnAnotherCamera",
         [](tync_handle camera) {
             tync_handle second = open_second();
             const std::vector<std::int32_t> s =
                 started_and_stopped_twice(camera, {observe_on(second, "EventAcquisitionStart"),
                                                    tync_set_enum_feature(second, "EventNotification", "On"),
                                                    tync_set_enum_feature(camera, "EventNotification", "On")});
             return started_and_stopped_twice(second, s);
         },
         "TYNC-EVENT-UNOBSERVED", 1, "run_command [SIM-0] \"AcquisitionStart\" -> 0: camera \"SIM-0\" raised"},
        {"ObserverAfterItsEvent",
         [](tync_handle camera) {
             std::vector<std::int32_t> s = {
                 tync_set_enum_feature(camera, "EventNotification", "On"), tync_run_command(camera, "AcquisitionStart"),
                 observe_on(camera, "EventAcquisitionStart", &a), observe_on(camera, "EventAcquisitionStart", &b)};
             return s;
         },
         "TYNC-OBSERVER-TOO-LATE", 1,
         "AcquisitionStart was already raised on camera \"SIM-0\" with no observer registered on "
         "EventAcquisitionStart: this observer hears only the events raised from now on",
         "TYNC-EVENT-UNOBSERVED"},
        {"FeatureMisspelled",
         [](tync_handle camera) {
             std::vector<std::int32_t> s;
             for (int round = 0; round < 2; ++round) {
                 s.push_back(observe_on(camera, "EventAcquisitionStrat"));
                 s.push_back(observe_on(camera, "EventAquisitionStart"));
             }
             return s;
         },
         "TYNC-MISSPELLED-NAME", 1,
         "did you mean \"EventAcquisitionStart\"? Camera \"SIM-0\" has no feature \"EventAcquisitionStrat\": the "
         "library answered -3"},
        {"CommandMisspelled",
         [](tync_handle camera) {
             return std::vector<std::int32_t>{tync_run_command(camera, "AcquisitionStrat"),
                                              tync_run_command(camera, "acquisitionstop"),
                                              tync_run_command(camera, "AcquisitionStrat")};
         },
         "TYNC-MISSPELLED-NAME", 2, "-> -3: did you mean \"Acquisition"},
        {"EntryInTheWrongCase",
         [](tync_handle camera) {
             return std::vector<std::int32_t>{tync_set_enum_feature(camera, "EventNotification", "on"),
                                              tync_set_enum_feature(camera, "EventNotification", "ON")};
         },
         "TYNC-MISSPELLED-NAME", 1,
         "did you mean \"On\"? EventNotification has no entry \"on\": the library answered -7"},
        {"EnumerationMisspelled",
         [](tync_handle camera) {
             return std::vector<std::int32_t>{tync_set_enum_feature(camera, "EventSelecter", "AcquisitionEnd"),
                                              tync_set_enum_feature(camera, "EventSelector", "AcquisitonEnd")};
         },
         "TYNC-MISSPELLED-NAME", 2, ": did you mean \""},

        // Correct clients, and names too far from any: nothing reported.
        {"ObserverBeforeItsEvent",
         [](tync_handle camera) {
             return started_and_stopped_twice(camera, {observe_on(camera, "EventAcquisitionStart"),
                                                       tync_set_enum_feature(camera, "EventNotification", "On")});
         },
         nullptr, 0, nullptr},
        {"OnceThenOffAgain",
         [](tync_handle camera) {
             return started_and_stopped_twice(camera, {observe_on(camera, "EventAcquisitionStart"),
                                                       tync_set_enum_feature(camera, "EventNotification", "Once")});
         },
         nullptr, 0, nullptr},
        {"NamesFarFromAnyStandardOne",
         [](tync_handle camera) {
             return std::vector<std::int32_t>{observe_on(camera, "EventVendorSpecific"),
                                              tync_run_command(camera, "TriggerSoftware"),
                                              tync_set_enum_feature(camera, "EventNotification", "Sometimes"),
                                              tync_set_enum_feature(camera, "EventNotification", "Of")};
         },
         nullptr, 0, nullptr},
    };
    return table;
}

class SilentMistake : public Sim, public testing::WithParamInterface<SilentMistakeCase> {
protected:
    // Runs the row's calls with these settings, SIM-0 open; returns their
    // statuses, and what standard error had until the shutdown returned.
    std::vector<std::int32_t> run(const std::string &settings, std::string *err)
    {
        testing::internal::CaptureStderr();
        start("cameras=2;" + settings);
        std::vector<std::int32_t> statuses = GetParam().calls(camera);
        tync_shutdown();
        *err = testing::internal::GetCapturedStderr();
        return statuses;
    }
};

TEST_P(SilentMistake, IsReportedOnceForEachCameraAndChangesNoStatus)
{
    const SilentMistakeCase &c = GetParam();
    std::string err;
    const std::vector<std::int32_t> off = run("checks=off", &err);
    EXPECT_EQ(err, "");
    const std::string beside = c.beside != nullptr ? c.beside : "";
    const std::vector<std::int32_t> checked =
        run("checks=report" + (beside.empty() ? "" : ";checks.mute=" + beside), &err);
    EXPECT_EQ(checked, off) << "a check changed what a call returns";
    if (c.rule == nullptr) {
        EXPECT_EQ(err, "");
        return;
    }
    const std::string prefix = "tync: " + std::string(c.rule) + ": ";
    int reports = 0;
    for (std::size_t begin = 0, end; (end = err.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string line = err.substr(begin, end - begin);
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_NE(line.find(c.problem), std::string::npos) << line;
        ++reports;
    }
    EXPECT_EQ(reports, c.reports) << err;
    EXPECT_EQ(run("checks=report;checks.mute=" + std::string(c.rule) + (beside.empty() ? "" : ",") + beside, &err),
              off);
    EXPECT_EQ(err, "") << "muted, and reported all the same";
}

INSTANTIATE_TEST_SUITE_P(Table, SilentMistake, testing::ValuesIn(silent_mistake_cases()),
                         [](const testing::TestParamInfo<SilentMistakeCase> &info) {
                             return std::string(info.param.name);
                         });

// The limit as set, and at its default, 10.
TEST_F(Sim, RepeatedMisuseStopsAtTheLimitOnStandardErrorOnly)
{
    const struct {
        const char *scenario;
        std::size_t limit;
    } rows[] = {{"checks=report;checks.limit=2", 2}, {"checks=report", 10}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.scenario);
        const std::string trace_path = test_util::temp_path("misuse-limit.txt");
        std::remove(trace_path.c_str());
        setenv("TYNC_SIM_TRACE", trace_path.c_str(), 1);
        start(row.scenario);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(tync_run_command(kForged, "AcquisitionStart"), TYNC_ERR_BAD_HANDLE);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        tync_shutdown();
        const std::vector<std::string> trace = test_util::read_lines(trace_path);
        std::remove(trace_path.c_str());

        std::vector<std::string> lines;
        for (std::size_t begin = 0, end; (end = err.find('\n', begin)) != std::string::npos; begin = end + 1) {
            lines.push_back(err.substr(begin, end - begin));
        }
        ASSERT_EQ(lines.size(), row.limit + 1) << err;
        EXPECT_EQ(lines[0], lines[1]);
        EXPECT_EQ(lines.back(), "tync: TYNC-UNKNOWN-HANDLE: reported " + std::to_string(row.limit) +
                                    " times; further reports of it are left out (TYNC_SIM checks.limit)");
        EXPECT_EQ(
            std::count_if(trace.begin(), trace.end(),
                          [](const std::string &line) { return line.rfind("misuse TYNC-UNKNOWN-HANDLE ", 0) == 0; }),
            12);
    }
}

// A report as a report handler gets it; handler() keeps each in the
// std::vector<Got> that is its context.
struct Got {
    std::string rule, call, problem, fix;
    int side;

    static void handler(const tync_sim_report *report, void *context)
    {
        static_cast<std::vector<Got> *>(context)->push_back(
            {report->rule, report->call, report->problem, report->fix, report->side});
    }
};

// A handler the client installs gets each report in parts, in place of
// standard error, under the same limit; uninstalled, standard error has them
// again.
TEST_F(Sim, AReportHandlerGetsEachReportInPlaceOfStandardError)
{
    std::vector<Got> got;
    const tync_sim_report_handler handler = Got::handler;
    start("checks=report;checks.limit=1");
    testing::internal::CaptureStderr();
    ASSERT_EQ(tync_sim_set_report_handler(handler, &got), TYNC_OK);
    EXPECT_EQ(tync_startup(nullptr), TYNC_ERR_ALREADY_STARTED);
    EXPECT_EQ(tync_run_command(kForged, "AcquisitionStart"), TYNC_ERR_BAD_HANDLE);
    EXPECT_EQ(tync_run_command(kForged, "AcquisitionStart"), TYNC_ERR_BAD_HANDLE); // past the limit
    ASSERT_EQ(tync_sim_set_report_handler(nullptr, nullptr), TYNC_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rule, "TYNC-ALREADY-STARTED");
    EXPECT_EQ(got[0].call, "startup null -> -8");
    EXPECT_NE(got[0].problem.find("already started"), std::string::npos) << got[0].problem;
    EXPECT_EQ(got[0].fix, "start once; again only after the shutdown returned");
    EXPECT_EQ(got[0].side, TYNC_SIM_SIDE_CLIENT);
    EXPECT_EQ(got[1].rule, "TYNC-UNKNOWN-HANDLE");
    EXPECT_EQ(got[1].call.rfind("run_command [unknown ", 0), 0u) << got[1].call;

    testing::internal::CaptureStderr();
    std::uint32_t found = 0;
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, 1), TYNC_ERR_BAD_PARAMETER);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("tync: TYNC-BAD-ARGUMENT: list_cameras ", 0), 0u);
    EXPECT_EQ(got.size(), 2u);
    tync_shutdown();
}

// ---- Reports as JSON lines ----------------------------------------------------------

// One line of JSON that is an object of strings, parsed: its members in
// order, each value decoded (\uXXXX as UTF-8). False for anything else,
// such as a raw control byte or bytes after the object.
bool parse_json_strings(const std::string &line, std::vector<std::pair<std::string, std::string>> *members)
{
    std::size_t at = 0;
    const auto string = [&](std::string *out) {
        if (at >= line.size() || line[at] != '"') {
            return false;
        }
        for (++at; at < line.size(); ++at) {
            const unsigned char c = static_cast<unsigned char>(line[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            if (++at >= line.size()) {
                return false;
            }
            const char escaped = line[at];
            if (escaped == '"' || escaped == '\\' || escaped == '/') {
                *out += escaped;
            } else if (escaped == 'u' && at + 4 < line.size()) {
                const unsigned long code = std::stoul(line.substr(at + 1, 4), nullptr, 16);
                if (code >= 0x800) {
                    return false; // never written for the bytes escaped here
                }
                if (code < 0x80) {
                    *out += static_cast<char>(code);
                } else {
                    *out += static_cast<char>(0xc0 | code >> 6);
                    *out += static_cast<char>(0x80 | (code & 0x3f));
                }
                at += 4;
            } else {
                return false;
            }
        }
        return false;
    };
    if (line.empty() || line[at++] != '{') {
        return false;
    }
    do {
        std::string key;
        std::string value;
        if (!string(&key) || at >= line.size() || line[at++] != ':' || !string(&value)) {
            return false;
        }
        members->emplace_back(key, value);
    } while (at < line.size() && line[at] == ',' && ++at);
    return at + 1 == line.size() && line[at] == '}';
}

// With reports=, each report is also a line of JSON with the fields the
// handler gets, in the file named (%p the process's ID): quotes,
// backslashes and UTF-8 kept as they are, a byte that is no UTF-8 as its
// \u00XX; the call's status is the same.
TEST_F(Sim, ReportsAreAlsoWrittenAsJsonLines)
{
    std::vector<Got> got;
    const tync_sim_report_handler handler = Got::handler;
    const std::string path = test_util::temp_path("reports-%p.jsonl");
    const std::string named = test_util::temp_path("reports-" + std::to_string(getpid()) + ".jsonl");
    std::remove(named.c_str());
    start("checks=report;reports=" + path);
    ASSERT_EQ(tync_sim_set_report_handler(handler, &got), TYNC_OK);
    const char kFeature[] = "Acquisition\"Start\\ caf\xc3\xa9 \xff";
    EXPECT_EQ(tync_run_command(kForged, kFeature), TYNC_ERR_BAD_HANDLE);
    EXPECT_EQ(tync_set_enum_feature(camera, "EventNotification", "on"), TYNC_ERR_INVALID_VALUE);
    ASSERT_EQ(tync_sim_set_report_handler(nullptr, nullptr), TYNC_OK);
    tync_shutdown();
    const std::vector<std::string> lines = test_util::read_lines(named);
    std::remove(named.c_str());

    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(lines.size(), got.size());
    const char *const kSides[] = {"client", "library", "replay"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::vector<std::pair<std::string, std::string>> members;
        ASSERT_TRUE(parse_json_strings(lines[i], &members));
        // The byte that is no UTF-8, as the code point of its value.
        std::string call = got[i].call;
        for (std::size_t at = call.find('\xff'); at != std::string::npos; at = call.find('\xff', at)) {
            call.replace(at, 1, "\xc3\xbf");
        }
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"rule", got[i].rule},
            {"call", call},
            {"problem", got[i].problem},
            {"fix", got[i].fix},
            {"side", kSides[got[i].side - TYNC_SIM_SIDE_CLIENT]}};
        EXPECT_EQ(members, expected);
    }
    EXPECT_NE(lines[0].find(R"(\"Start\\\\ caf)"
                            "\xc3\xa9"
                            R"( \u00ff)"),
              std::string::npos);
    EXPECT_EQ(got[1].rule, "TYNC-MISSPELLED-NAME");
}

// The reports' file goes through the guards of every output: not a file
// loaded in the process, nor the trace's; refused, with a line on standard
// error, and the session runs as it would.
TEST_F(Sim, AReportsFileThatIsAnotherOutputsIsRefused)
{
    const std::string trace = test_util::temp_path("reports-trace.txt");
    std::remove(trace.c_str());
    const struct {
        const char *name;
        std::string path;
        const char *why;
    } rows[] = {
        {"the program", "/proc/self/exe", "loaded"},
        {"the trace's file", trace, "TYNC_SIM_TRACE"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        setenv("TYNC_SIM_TRACE", trace.c_str(), 1);
        testing::internal::CaptureStderr();
        start("checks=report;reports=" + row.path);
        EXPECT_EQ(tync_run_command(kForged, "AcquisitionStart"), TYNC_ERR_BAD_HANDLE);
        tync_shutdown();
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv("TYNC_SIM_TRACE");
        EXPECT_EQ(err.rfind("tync: TYNC_SIM reports= \"" + row.path + "\": ", 0), 0u) << err;
        EXPECT_NE(err.find(row.why), std::string::npos) << err;
        EXPECT_NE(err.find("tync: TYNC-UNKNOWN-HANDLE: "), std::string::npos) << "the report on standard error";
        const std::vector<std::string> traced = test_util::read_lines(trace);
        EXPECT_TRUE(std::none_of(traced.begin(), traced.end(),
                                 [](const std::string &line) { return line.rfind("{\"rule\"", 0) == 0; }));
    }
    std::remove(trace.c_str());
}

// A startup refused for its settings has chosen no recording yet: it writes
// into none, not even the file an earlier session of the process recorded
// into, which then still replays.
TEST_F(Sim, AStartupRefusedForItsSettingsWritesIntoNoEarlierRecording)
{
    const std::string path = test_util::temp_path("earlier.tyncrec");
    std::remove(path.c_str());
    setenv("TYNC_RECORD", path.c_str(), 1);
    start();
    tync_shutdown();
    const std::vector<std::string> recorded = test_util::read_lines(path);
    ASSERT_FALSE(recorded.empty());
    for (const char *record : {"", "same"}) {
        SCOPED_TRACE(record);
        if (record[0] == '\0') {
            unsetenv("TYNC_RECORD");
        }
        setenv("TYNC_SIM", "cameras=banana", 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tync_startup(nullptr), TYNC_ERR_BAD_SCENARIO);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(test_util::read_lines(path), recorded);
        setenv("TYNC_RECORD", path.c_str(), 1);
    }
    unsetenv("TYNC_RECORD");
    std::remove(path.c_str());
}

TEST(MisuseAction, AbortEndsTheProcessAtTheFirstMisuse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: the library and sanitizers run threads
    EXPECT_EXIT(
        {
            setenv("TYNC_SIM", "checks=abort", 1);
            tync_startup(nullptr);
            tync_run_command(kForged, "AcquisitionStart");
            std::exit(0);
        },
        testing::KilledBySignal(SIGABRT), "tync: TYNC-UNKNOWN-HANDLE: run_command \\[unknown 0x1234\\]");
}

TEST(MisuseAction, AnExitWithoutShutdownIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: the library and sanitizers run threads
    EXPECT_EXIT(
        {
            unsetenv("TYNC_SIM");
            tync_startup(nullptr);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "tync: TYNC-NO-SHUTDOWN: exit: the process is ending with the library still started");
}

// ---- Listing and opening ----------------------------------------------------

TEST_F(Sim, ListsUpToCapacityAndReportsTheNumberFound)
{
    use_scenario("cameras=3;checks.mute=TYNC-BAD-ARGUMENT"); // the bad calls at the end
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
    struct Row {
        const char *name;
        bool array;
        std::uint32_t capacity;
        std::int32_t status;
        std::uint32_t filled;
    };
    const Row rows[] = {{"count only", false, 0, TYNC_OK, 0},
                        {"exact capacity", true, 3, TYNC_OK, 3},
                        {"room to spare", true, 5, TYNC_OK, 3},
                        {"too small", true, 2, TYNC_ERR_MORE_DATA, 2},
                        {"array of capacity 0", true, 0, TYNC_ERR_MORE_DATA, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tync_camera_info info[5];
        std::memset(info, 0xab, sizeof info);
        std::uint32_t found = 0;
        EXPECT_EQ(tync_list_cameras(row.array ? info : nullptr, row.capacity, &found, kEntrySize), row.status);
        EXPECT_EQ(found, 3u);
        for (std::uint32_t i = 0; i < 5; ++i) {
            const std::string id = "SIM-" + std::to_string(i);
            if (i < row.filled) {
                EXPECT_STREQ(info[i].camera_id, id.c_str());
                EXPECT_STREQ(info[i].serial_number, std::to_string(i).c_str());
                EXPECT_STREQ(info[i].model_name, "TynC Simulated Camera");
                EXPECT_EQ(info[i].permitted_access, TYNC_ACCESS_FULL);
                EXPECT_EQ(info[i].reserved[3], 0u);
            } else {
                EXPECT_EQ(info[i].reserved[3], 0xababababababababu) << "entry " << i << " written past the count";
            }
        }
    }
    std::uint32_t found = 0;
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, kEntrySize - 1), TYNC_ERR_BAD_PARAMETER);
    EXPECT_EQ(tync_list_cameras(nullptr, 1, &found, kEntrySize), TYNC_ERR_BAD_PARAMETER);
    EXPECT_EQ(tync_list_cameras(nullptr, 0, nullptr, kEntrySize), TYNC_ERR_BAD_PARAMETER);
}

TEST_F(Sim, CountsTheLargestNumberOfCamerasWithoutMakingThem)
{
    use_scenario("cameras=4294967295");
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
    std::uint32_t found = 0;
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, kEntrySize), TYNC_OK);
    EXPECT_EQ(found, 4294967295u);
    tync_handle last = nullptr;
    EXPECT_EQ(tync_open_camera("SIM-4294967294", TYNC_ACCESS_FULL, &last), TYNC_OK);
    EXPECT_NE(last, nullptr);
}

TEST_F(Sim, HotplugChangesTheCountAfterTheFirstListing)
{
    const std::pair<const char *, std::uint32_t> rows[] = {{"cameras=2;hotplug=+3", 5},
                                                           {"cameras=2;hotplug=-1", 1},
                                                           {"cameras=2;hotplug=-9", 0},
                                                           {"cameras=4294967295;hotplug=+1", 4294967295u}};
    for (const auto &row : rows) {
        use_scenario(row.first);
        ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        std::uint32_t third = 0;
        EXPECT_EQ(tync_list_cameras(nullptr, 0, &first, kEntrySize), TYNC_OK);
        EXPECT_EQ(tync_list_cameras(nullptr, 0, &second, kEntrySize), TYNC_OK);
        EXPECT_EQ(tync_list_cameras(nullptr, 0, &third, kEntrySize), TYNC_OK);
        EXPECT_EQ(second, row.second) << row.first;
        EXPECT_EQ(third, row.second) << row.first << ": the change happens once";
        tync_shutdown();
    }
}

TEST_F(Sim, OpensOnlyTheExactIdOfAKnownCamera)
{
    use_scenario("cameras=12;checks.mute=TYNC-BAD-ARGUMENT"); // the bad calls at the end
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
    const std::pair<const char *, std::int32_t> rows[] = {{"SIM-0", TYNC_OK},
                                                          {"SIM-11", TYNC_OK},
                                                          {"SIM-12", TYNC_ERR_NOT_FOUND},
                                                          {"SIM-01", TYNC_ERR_NOT_FOUND},
                                                          {"SIM-", TYNC_ERR_NOT_FOUND},
                                                          {"sim-0", TYNC_ERR_NOT_FOUND},
                                                          {"SIM-1 ", TYNC_ERR_NOT_FOUND},
                                                          {"", TYNC_ERR_NOT_FOUND},
                                                          {"SIM-99999999999", TYNC_ERR_NOT_FOUND}};
    for (const auto &row : rows) {
        tync_handle handle = nullptr;
        EXPECT_EQ(tync_open_camera(row.first, TYNC_ACCESS_FULL, &handle), row.second) << row.first;
        EXPECT_EQ(handle != nullptr, row.second == TYNC_OK) << row.first;
    }
    tync_handle first = nullptr;
    tync_handle again = nullptr;
    ASSERT_EQ(tync_open_camera("SIM-3", TYNC_ACCESS_FULL, &first), TYNC_OK);
    ASSERT_EQ(tync_open_camera("SIM-3", TYNC_ACCESS_FULL, &again), TYNC_OK);
    EXPECT_EQ(first, again);
    EXPECT_EQ(tync_open_camera(nullptr, TYNC_ACCESS_FULL, &first), TYNC_ERR_BAD_PARAMETER);
    EXPECT_EQ(tync_open_camera("SIM-3", 0, &first), TYNC_ERR_BAD_PARAMETER);
    EXPECT_EQ(tync_open_camera("SIM-3", TYNC_ACCESS_FULL, nullptr), TYNC_ERR_BAD_PARAMETER);
}

// ---- Scenario ---------------------------------------------------------------

TEST_F(Sim, InjectedFailuresHitOnlyTheirTarget)
{
    start("fail.run_command.AcquisitionStart=-12; fail.set_enum_feature.EventNotification=-11;"
          "fail.list_cameras.2=-30");
    std::uint32_t found = 0;
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), -12);
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStop"), TYNC_OK);
    EXPECT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), -11);
    EXPECT_EQ(tync_set_enum_feature(camera, "EventSelector", "AcquisitionEnd"), TYNC_OK);
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, kEntrySize), TYNC_OK);
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, kEntrySize), -30);
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, kEntrySize), TYNC_OK);
}

// An injected -9 behaves as the status does by contract: the array filled
// completely, and more cameras found than it holds, so that a client that
// grows its array to *found and lists again gets through. Where fewer
// cameras are left than the array holds, or the listing only counts them,
// no -9 can be true, and the listing's own answer stands. Any other
// injected status writes nothing.
TEST_F(Sim, InjectedMoreDataListsAsTheStatusDoes)
{
    start("cameras=3; fail.list_cameras.1=-9; fail.list_cameras.2=-9; fail.list_cameras.4=-9; "
          "fail.list_cameras.5=-5");
    std::uint32_t found = 0;
    ASSERT_EQ(tync_list_cameras(nullptr, 0, &found, kEntrySize), TYNC_OK) << "a count cannot be more data";
    ASSERT_EQ(found, 3u);
    std::vector<tync_camera_info> cameras(5);
    ASSERT_EQ(tync_list_cameras(cameras.data(), 3, &found, kEntrySize), TYNC_ERR_MORE_DATA);
    EXPECT_EQ(found, 4u);
    EXPECT_STREQ(cameras[2].camera_id, "SIM-2");
    EXPECT_EQ(cameras[3].camera_id, nullptr) << "an entry past the capacity was written";
    ASSERT_EQ(tync_list_cameras(cameras.data(), found, &found, kEntrySize), TYNC_OK);
    EXPECT_EQ(found, 3u);
    EXPECT_EQ(tync_list_cameras(cameras.data(), 5, &found, kEntrySize), TYNC_OK) << "fewer than the array holds";
    EXPECT_EQ(found, 3u);
    found = 77;
    EXPECT_EQ(tync_list_cameras(cameras.data(), 5, &found, kEntrySize), -5);
    EXPECT_EQ(found, 77u) << "another injected status writes nothing";
}

TEST_F(Sim, RejectsAMalformedScenarioNamingTheItem)
{
    // (item, how the message quotes it)
    const std::pair<const char *, const char *> bad[] = {
        {"cameras=-1", nullptr},
        {"cameras=4294967296", nullptr},
        {"cameras=", nullptr},
        {"camera=1", nullptr},
        {"hotplug=3", nullptr},
        {"events=some", nullptr},
        {"schedule=later", nullptr},
        {"schedule=seed:", nullptr},
        {"schedule=seed:-1", nullptr},
        {"schedule=seed:18446744073709551616", nullptr},
        {"schedule=points:", nullptr},
        {"schedule=points:eager,,shutdown", nullptr},
        {"schedule=points:call4", nullptr},
        {"schedule=points:other0", nullptr},
        {"schedule=points:other", nullptr},
        {"schedule=points:others1", nullptr},
        {"schedule=points:eager,", nullptr},
        {"open.no_handle=yes", nullptr},
        {"fail.startup=0", nullptr},
        {"fail.startup=x", nullptr},
        {"fail.startup=+-5", nullptr},
        {"fail.startup=--5", nullptr},
        {"fail.reboot=-1", nullptr},
        {"fail.run_command.Reboot=-1", nullptr},
        {"fail.list_cameras.0=-1", nullptr},
        {"fail.open_camera.SIM-0=-1", nullptr},
        {"just-a-word", nullptr},
        {"fail.startup=99999999999", nullptr},
        {"cameras=3", nullptr}, // given twice: the scenario below already says cameras=2
        {"checks=loud", nullptr},
        {"checks.mute=TYNC-STALE-HANDLE,TYNC-NOPE", nullptr},
        {"checks.limit=-1", nullptr},
        {"checks.observer_budget_ms=1s", nullptr},
        {"cameras=1\nfail.startup=-1", "\"cameras=1\\x0afail.startup=-1\""},
        {"events=\x1b[31mred", "\"events=\\x1b[31mred\""},
    };
    for (const auto &row : bad) {
        const std::string item = row.first;
        const std::string quoted = row.second != nullptr ? row.second : "\"" + item + "\"";
        setenv("TYNC_SIM", ("cameras=2;" + item + ";events=drop").c_str(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tync_startup(nullptr), TYNC_ERR_BAD_SCENARIO) << item;
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("bad item " + quoted + ": "), std::string::npos) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_EQ(message.find('\x1b'), std::string::npos) << "an escape byte reached the terminal";
    }
    // The same keys, each once and well formed, are accepted.
    setenv("TYNC_SIM",
           "cameras=2; fail.startup=+5; checks=report; checks.mute=TYNC-STALE-HANDLE,TYNC-NO-SHUTDOWN;"
           "checks.limit=0; checks.observer_budget_ms=5",
           1);
    EXPECT_EQ(tync_startup(nullptr), 5);
}

// ---- Trace --------------------------------------------------------------------

TEST_F(Sim, TraceQuotesStringsAndNamesHandles)
{
    const std::string path = test_util::temp_path("sim_trace.txt");
    std::remove(path.c_str());
    setenv("TYNC_SIM_TRACE", path.c_str(), 1);
    start("checks=off");
    tync_handle none = nullptr;
    tync_open_camera("a\"b\\c\nd\xff", TYNC_ACCESS_FULL, &none);
    tync_run_command(reinterpret_cast<tync_handle>(0x1234), "AcquisitionStop");
    observe("EventAcquisitionStart");
    set("EventNotification", "Once");
    tync_run_command(camera, "AcquisitionStart");
    tync_shutdown();
    tync_shutdown();
    tync_run_command(camera, "AcquisitionStop");

    const std::vector<std::string> lines = test_util::read_lines(path);
    std::remove(path.c_str());
    const std::vector<std::string> expected = {
        "startup null -> 0",
        "open_camera \"SIM-0\" 1 ptr -> 0",
        "open_camera \"a\\\"b\\\\c\\x0ad\xff\" 1 ptr -> -3",
        "run_command [unknown 0x1234] \"AcquisitionStop\" -> -4",
        "register_feature_observer [SIM-0] \"EventAcquisitionStart\" ptr ptr -> 0",
        "set_enum_feature [SIM-0] \"EventNotification\" \"Once\" -> 0",
        "run_command [SIM-0] \"AcquisitionStart\" -> 0",
        "observer [SIM-0] \"EventAcquisitionStart\"",
        "shutdown",
        "shutdown ignored",
        "", // the stale handle, named with its session below
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    }
    EXPECT_TRUE(std::regex_match(lines.back(),
                                 std::regex(R"(run_command \[SIM-0 of session [1-9][0-9]*\] "AcquisitionStop" -> -2)")))
        << lines.back();
}

// A trace whose reader goes away mid-session: one warning, no SIGPIPE, and
// the calls answer as before.
TEST_F(Sim, TraceReaderThatLeavesStopsTheTraceOnly)
{
    const std::string fifo = test_util::temp_path("sim_trace.fifo");
    start_tracing_to_a_reader_that_leaves(fifo);
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK); // its line meets no reader
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStop"), TYNC_OK);
    tync_shutdown();
    const std::string err = testing::internal::GetCapturedStderr();
    std::remove(fifo.c_str());

    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("TYNC_SIM_TRACE \"" + fifo + "\": cannot write to it"), std::string::npos) << err;
    // SIGPIPE was neither delivered (the process lives), left pending, nor
    // handled differently than before.
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    struct sigaction action = {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

int pipe_signals = 0;

void count_pipe_signal(int)
{
    ++pipe_signals;
}

// A client that blocks SIGPIPE and has one pending already: the trace's
// write to a pipe whose reader has gone leaves exactly that one pending.
TEST_F(Sim, TraceLeavesPendingSignalsAsTheyWere)
{
    struct sigaction counting = {};
    counting.sa_handler = count_pipe_signal;
    struct sigaction old_action = {};
    ASSERT_EQ(sigaction(SIGPIPE, &counting, &old_action), 0);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t old_mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask), 0);
    pipe_signals = 0;
    ASSERT_EQ(kill(getpid(), SIGPIPE), 0); // pending for the process

    const std::string fifo = test_util::temp_path("pending.fifo");
    start_tracing_to_a_reader_that_leaves(fifo);
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK); // its line meets no reader
    tync_shutdown();
    testing::internal::GetCapturedStderr();
    std::remove(fifo.c_str());

    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old_mask, nullptr), 0); // the pending one is delivered here
    EXPECT_EQ(pipe_signals, 1);
    sigaction(SIGPIPE, &old_action, nullptr);
}

// A trace file that reaches the process's file-size limit: SIGXFSZ does not
// end the client, and the file holds whole lines only.
TEST(TraceFile, AtItsSizeLimitKeepsWholeLinesOnly)
{
    const std::string path = test_util::temp_path("size-limit.txt");
    std::remove(path.c_str());
    constexpr rlim_t kLimit = 1000;
    const test_util::ChildRun run = test_util::run_child([&]() -> int {
        const struct rlimit limit = {kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        setenv("TYNC_SIM_TRACE", path.c_str(), 1);
        setenv("TYNC_SIM", "checks=abort", 1);
        tync_handle camera = nullptr;
        int failures = tync_startup(nullptr) == TYNC_OK ? 0 : 1;
        failures += tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera) == TYNC_OK ? 0 : 1;
        for (int i = 0; i < 100; ++i) {
            failures += tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart") == TYNC_OK ? 0 : 1;
        }
        tync_shutdown();
        _exit(failures == 0 ? 0 : 1);
    });
    EXPECT_TRUE(run.exited) << "ended by signal " << run.status - 128;
    EXPECT_EQ(run.exited ? run.status : -1, 0);

    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    EXPECT_LE(text.size(), kLimit);
    EXPECT_GT(text.size(), kLimit - 100) << "the trace stopped well before the limit";
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "a partial line stayed in the file";
    const std::string line = "set_enum_feature [SIM-0] \"EventSelector\" \"AcquisitionStart\" -> 0\n";
    for (std::size_t at = text.find("set_enum"); at < text.size(); at += line.size()) {
        EXPECT_EQ(text.compare(at, line.size(), line), 0) << "at byte " << at;
    }
}

// The same for a recording: at its size limit it ends at a whole line, with
// one warning, and the next session neither takes it up again nor empties it.
TEST(RecordingFile, AtItsSizeLimitEndsAtAWholeLineAndStaysAsItIs)
{
    const std::string path = test_util::temp_path("size-limit.recording");
    std::remove(path.c_str());
    constexpr rlim_t kLimit = 1000;
    const test_util::ChildRun run = test_util::run_child([&]() -> int {
        const struct rlimit limit = {kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        setenv("TYNC_RECORD", path.c_str(), 1);
        setenv("TYNC_SIM", "checks=abort", 1);
        int failures = 0;
        for (int session = 0; session < 2; ++session) {
            tync_handle camera = nullptr;
            failures += tync_startup(nullptr) == TYNC_OK ? 0 : 1;
            failures += tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera) == TYNC_OK ? 0 : 1;
            for (int i = 0; i < 50; ++i) {
                failures += tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart") == TYNC_OK ? 0 : 1;
            }
            tync_shutdown();
        }
        _exit(failures == 0 ? 0 : 1);
    });
    EXPECT_TRUE(run.exited && run.status == 0);
    const std::string text = test_util::read_file(path);
    const std::string &warnings = run.err;
    std::remove(path.c_str());
    EXPECT_LE(text.size(), kLimit);
    EXPECT_GT(text.size(), kLimit / 2) << "the recording was emptied, or stopped well before the limit";
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "a partial line stayed in the file";
    EXPECT_EQ(text.rfind("tync-recording 2\ncall t1 startup null -> 0\n", 0), 0u);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    EXPECT_NE(warnings.find("the recording ends here, at a whole line"), std::string::npos) << warnings;
}

} // namespace

// ---- Record and replay ---------------------------------------------------------

// The earliest and the latest delivery point: under eager, the command
// returns once its observers have returned; under hold, no observer is called
// before the shutdown, which calls them all, in the order raised.
TEST_F(Sim, ScheduleHoldsOrHastensEvents)
{
    start("schedule=eager");
    ASSERT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_OK);
    observe("EventAcquisitionStart");
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    {
        const std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.features.size(), 1u) << "eager: the command returned before its observer";
    }
    tync_shutdown();

    recorder.features.clear();
    start("schedule=hold");
    for (const char *event : {"AcquisitionStart", "AcquisitionEnd"}) {
        ASSERT_EQ(tync_set_enum_feature(camera, "EventSelector", event), TYNC_OK);
        ASSERT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_OK);
    }
    observe("EventAcquisitionStart");
    observe("EventAcquisitionEnd");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
        ASSERT_EQ(tync_run_command(camera, "AcquisitionStop"), TYNC_OK);
    }
    {
        const std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_TRUE(recorder.features.empty()) << "hold: an observer was called before the shutdown";
    }
    tync_shutdown();
    const std::vector<std::string> expected = {"EventAcquisitionStart", "EventAcquisitionEnd",
                                               "EventAcquisitionStart", "EventAcquisitionEnd",
                                               "EventAcquisitionStart", "EventAcquisitionEnd"};
    EXPECT_EQ(recorder.features, expected);
}

// A client that calls from two threads at once: each thread's calls replay
// in their recorded order, however the threads interleave this time, and
// every event reaches the observers again. Any divergence would end the
// process (checks=abort).
TEST_F(Sim, TwoThreadsAtOnceReplayThreadByThread)
{
    const std::string path = test_util::temp_path("two_threads.recording");
    std::remove(path.c_str());
    constexpr int kCycles = 50;
    const auto run = [](Recorder *recorder) {
        ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
        const auto drive = [recorder](const char *id) {
            tync_handle camera = nullptr;
            ASSERT_EQ(tync_open_camera(id, TYNC_ACCESS_FULL, &camera), TYNC_OK);
            ASSERT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_OK);
            ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", Recorder::observe, recorder),
                      TYNC_OK);
            for (int i = 0; i < kCycles; ++i) {
                ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
                ASSERT_EQ(tync_run_command(camera, "AcquisitionStop"), TYNC_OK);
            }
        };
        std::thread first(drive, "SIM-0");
        std::thread second(drive, "SIM-1");
        first.join();
        second.join();
        tync_shutdown();
    };
    Recorder recorded;
    setenv("TYNC_RECORD", path.c_str(), 1);
    use_scenario("cameras=2");
    run(&recorded);
    unsetenv("TYNC_RECORD");
    Recorder replayed;
    use_scenario("replay=" + path);
    run(&replayed);
    end_replay();
    std::remove(path.c_str());

    EXPECT_EQ(recorded.features.size(), 2u * kCycles);
    EXPECT_EQ(replayed.features.size(), recorded.features.size());
}

// Two workers whose first calls are the same: in the replay they start in the
// other order than recorded, and each still finds its recorded thread, since
// a thread's first call does not settle which one it plays.
TEST_F(Sim, WorkersMayStartInAnotherOrderThanRecorded)
{
    const std::string path = test_util::temp_path("workers.recording");
    std::remove(path.c_str());
    const auto worker = [](std::uint32_t index, Recorder *recorder) {
        std::uint32_t found = 0;
        ASSERT_EQ(tync_list_cameras(nullptr, 0, &found, sizeof(tync_camera_info)), TYNC_OK);
        const std::string id = "SIM-" + std::to_string(index);
        tync_handle camera = nullptr;
        ASSERT_EQ(tync_open_camera(id.c_str(), TYNC_ACCESS_FULL, &camera), TYNC_OK);
        ASSERT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_OK);
        ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", Recorder::observe, recorder),
                  TYNC_OK);
        ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    };
    const auto run = [&](std::uint32_t first, std::uint32_t second, Recorder *recorder) {
        ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
        std::thread(worker, first, recorder).join();
        std::thread(worker, second, recorder).join();
        tync_shutdown();
    };
    Recorder recorded;
    setenv("TYNC_RECORD", path.c_str(), 1);
    use_scenario("cameras=2");
    run(0, 1, &recorded);
    unsetenv("TYNC_RECORD");
    Recorder replayed;
    use_scenario("replay=" + path); // checks=abort: a divergence ends the process
    run(1, 0, &replayed);
    end_replay();
    std::remove(path.c_str());
    EXPECT_EQ(recorded.features.size(), 2u);
    EXPECT_EQ(replayed.features.size(), 2u);
}

// A replay whose client stops short, a session before the recording's last
// one: at the exit, what was never played is reported, the first of it named
// and the rest counted.
TEST_F(Sim, AReplayThatStopsShortIsReported)
{
    const std::string path = test_util::temp_path("short.recording");
    std::remove(path.c_str());
    const auto session = [](Recorder *recorder) {
        tync_handle camera = nullptr;
        int failures = tync_startup(nullptr) == TYNC_OK ? 0 : 1;
        failures += tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera) == TYNC_OK ? 0 : 1;
        failures += tync_set_enum_feature(camera, "EventNotification", "On") == TYNC_OK ? 0 : 1;
        failures +=
            tync_register_feature_observer(camera, "EventAcquisitionStart", Recorder::observe, recorder) == TYNC_OK ? 0
                                                                                                                    : 1;
        failures += tync_run_command(camera, "AcquisitionStart") == TYNC_OK ? 0 : 1;
        tync_shutdown();
        return failures;
    };
    setenv("TYNC_RECORD", path.c_str(), 1);
    use_scenario("");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(session(&recorder), 0);
    }
    unsetenv("TYNC_RECORD");
    ASSERT_EQ(recorder.features.size(), 3u);

    const test_util::ChildRun run = test_util::run_child([&] {
        setenv("TYNC_SIM", ("checks=report;replay=" + path).c_str(), 1);
        Recorder replayed;
        const int failures = session(&replayed) + session(&replayed);
        return failures == 0 && replayed.features.size() == 2 ? 0 : 1; // exiting, the exit check runs
    });
    EXPECT_TRUE(run.exited && run.status == 0);
    const std::string &reports = run.err;
    std::remove(path.c_str());
    EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 1) << reports;
    EXPECT_EQ(reports.rfind("tync: TYNC-REPLAY-DIVERGED: exit: the replay went another way than its recording: the "
                            "process is ending before the recording did, and 7 of its calls and observer calls were "
                            "never played, the first startup null -> 0 (line ",
                            0),
              0u)
        << reports;
}

// Each file a process records is complete in itself: a second file, begun
// when TYNC_RECORD changes between sessions, numbers its threads and calls
// from 1 and replays alone, its event included.
TEST_F(Sim, EachRecordingFileReplaysAlone)
{
    const std::string first = test_util::temp_path("first.recording");
    const std::string second = test_util::temp_path("second.recording");
    std::remove(first.c_str());
    std::remove(second.c_str());
    const auto session = [&] {
        ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
        ASSERT_EQ(tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera), TYNC_OK);
        ASSERT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_OK);
        observe("EventAcquisitionStart");
        ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
        tync_shutdown();
    };
    use_scenario("");
    setenv("TYNC_RECORD", first.c_str(), 1);
    session();
    setenv("TYNC_RECORD", second.c_str(), 1);
    session();
    unsetenv("TYNC_RECORD");
    const std::vector<std::string> lines = test_util::read_lines(second);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[1], "call t1 startup null -> 0");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "call t1 run_command [\"SIM-0\"] \"AcquisitionStart\" -> 0"),
              lines.end());
    recorder.features.clear();
    use_scenario("replay=" + second); // checks=abort: anything left unplayed ends the process
    session();
    end_replay();
    std::remove(first.c_str());
    std::remove(second.c_str());
    EXPECT_EQ(recorder.features.size(), 1u);
}

TEST_F(Sim, ReplayRefusesKeysThatDescribeTheCamerasOrInjectFailures)
{
    const std::pair<const char *, const char *> rows[] = {
        {"replay=/tmp/r.txt; cameras=2", "bad item \"cameras=2\": it describes the simulated cameras"},
        {"replay=/tmp/r.txt; fail.startup=-1", "bad item \"fail.startup=-1\": the recording answers every call"},
        {"replay=", "bad item \"replay=\": expected the path of a recording"},
        {"replay=/tmp/r.txt; schedule=hold", "bad item \"schedule=hold\": the recording gives every event its place"},
    };
    for (const auto &row : rows) {
        setenv("TYNC_SIM", row.first, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tync_startup(nullptr), TYNC_ERR_BAD_SCENARIO) << row.first;
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find(row.second), std::string::npos) << message;
    }
}
