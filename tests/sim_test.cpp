// The simulated camera library's contract, through its C interface: states,
// features, events and observers, listing, opening, the scenario and trace.
#include "tync.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    void TearDown() override
    {
        tync_shutdown();
        unsetenv("TYNC_SIM");
        unsetenv("TYNC_SIM_TRACE");
    }

    // Starts the library with this scenario and opens SIM-0.
    void start(const char *scenario = "")
    {
        setenv("TYNC_SIM", scenario, 1);
        ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
        ASSERT_EQ(tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera), TYNC_OK);
        ASSERT_NE(camera, nullptr);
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
};

// ---- States -----------------------------------------------------------------

TEST_F(Sim, EveryCallBeforeStartupAndAfterShutdownAnswersNotStarted)
{
    tync_camera_info info[1];
    std::uint32_t found = 7;
    tync_handle handle = nullptr;
    auto answers_not_started = [&](const char *when) {
        EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, 80), TYNC_ERR_NOT_STARTED) << when;
        EXPECT_EQ(tync_list_cameras(info, 1, &found, 80), TYNC_ERR_NOT_STARTED) << when;
        EXPECT_EQ(tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &handle), TYNC_ERR_NOT_STARTED) << when;
        EXPECT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_ERR_NOT_STARTED) << when;
        EXPECT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", Recorder::observe, &recorder),
                  TYNC_ERR_NOT_STARTED)
            << when;
        EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_ERR_NOT_STARTED) << when;
        EXPECT_EQ(found, 7u) << when;
        EXPECT_EQ(handle, nullptr) << when;
    };
    answers_not_started("before startup");
    tync_shutdown(); // without a startup: nothing to do
    start();
    EXPECT_EQ(tync_startup(nullptr), TYNC_ERR_ALREADY_STARTED);
    tync_shutdown();
    answers_not_started("after shutdown");
    tync_shutdown();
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
    setenv("TYNC_SIM", "", 1);
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
    EXPECT_EQ(tync_run_command(old, "AcquisitionStart"), TYNC_ERR_BAD_HANDLE);
    ASSERT_EQ(tync_open_camera("SIM-0", TYNC_ACCESS_FULL, &camera), TYNC_OK);
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();
    EXPECT_TRUE(recorder.features.empty());
}

TEST_F(Sim, StartupRejectsReservedArgument)
{
    int reserved = 0;
    EXPECT_EQ(tync_startup(&reserved), TYNC_ERR_BAD_PARAMETER);
    EXPECT_EQ(tync_list_cameras(nullptr, 0, nullptr, 80), TYNC_ERR_NOT_STARTED);
}

// ---- Calls that fail, and leave everything as it was ------------------------

TEST_F(Sim, RejectsBadCallsWithTheirCode)
{
    start();
    const tync_handle unknown = reinterpret_cast<tync_handle>(&recorder);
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
         {"AcquisitionStart", "AcquisitionStart"},
         {"EventAcquisitionStart", "EventAcquisitionStart"}},
        {"once: then off",
         {{"EventNotification", "Once"}},
         {"AcquisitionStart", "AcquisitionStart"},
         {"EventAcquisitionStart"}},
        {"switched off again", {{"EventNotification", "On"}, {"EventNotification", "Off"}}, {"AcquisitionStart"}, {}},
        {"applies to the selected event only",
         {{"EventSelector", "AcquisitionEnd"}, {"EventNotification", "On"}},
         {"AcquisitionStart", "AcquisitionStop"},
         {"EventAcquisitionEnd"}},
        {"each event keeps its own",
         {{"EventNotification", "On"}, {"EventSelector", "AcquisitionEnd"}, {"EventNotification", "Once"}},
         {"AcquisitionStop", "AcquisitionStart", "AcquisitionStop"},
         {"EventAcquisitionEnd", "EventAcquisitionStart"}},
    };
    for (const Row &row : rows) {
        Recorder recorder_for_row;
        start();
        for (const char *feature : {"EventAcquisitionStart", "EventAcquisitionEnd", "EventFrameStart"}) {
            ASSERT_EQ(tync_register_feature_observer(camera, feature, Recorder::observe, &recorder_for_row), TYNC_OK);
        }
        for (const auto &setting : row.settings) {
            set(setting.first, setting.second);
        }
        for (const char *command : row.commands) {
            EXPECT_EQ(tync_run_command(camera, command), TYNC_OK) << row.name;
        }
        tync_shutdown();
        EXPECT_EQ(recorder_for_row.features, row.events) << row.name;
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

TEST_F(Sim, DroppedEventsReachNoObserver)
{
    start("events=drop");
    observe("EventAcquisitionStart");
    set("EventNotification", "On");
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();
    EXPECT_TRUE(recorder.features.empty());
}

// A slow observer: each call blocks until the test opens the gate, and
// notes whether tync_shutdown had already returned when it ran.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool shutdown_returned = false;
    int calls = 0;
    int calls_after_shutdown = 0;
    std::int32_t call_during_shutdown = 0;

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
        const std::int32_t status = tync_run_command(camera, "AcquisitionStop");
        lock.lock();
        gate->call_during_shutdown = status;
    }
};

TEST_F(Sim, ShutdownWaitsForARunningObserverAndNoneRunsAfterIt)
{
    start();
    Gate gate;
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", Gate::observe, &gate), TYNC_OK);
    set("EventNotification", "On");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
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
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    stopper.join();

    EXPECT_EQ(gate.calls, 3); // all three raised events were delivered
    EXPECT_EQ(gate.calls_after_shutdown, 0);
}

void shut_down_from_observer(tync_handle, const char *, void *context)
{
    tync_shutdown();
    *static_cast<int *>(context) += 1;
}

TEST_F(Sim, ShutdownFromAnObserverIsIgnored)
{
    start();
    int calls = 0;
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", shut_down_from_observer, &calls),
              TYNC_OK);
    set("EventNotification", "On");
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_ERR_NOT_STARTED);
}

// ---- Listing and opening ----------------------------------------------------

TEST_F(Sim, ListsUpToCapacityAndReportsTheNumberFound)
{
    setenv("TYNC_SIM", "cameras=3", 1);
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
    struct Row {
        bool array;
        std::uint32_t capacity;
        std::int32_t status;
        std::uint32_t filled;
    };
    const Row rows[] = {{false, 0, TYNC_OK, 0}, {true, 3, TYNC_OK, 3}, {true, 5, TYNC_OK, 3},
                        {true, 2, TYNC_ERR_MORE_DATA, 2}, {true, 0, TYNC_ERR_MORE_DATA, 0}};
    for (const Row &row : rows) {
        tync_camera_info info[5];
        std::memset(info, 0xab, sizeof info);
        std::uint32_t found = 0;
        EXPECT_EQ(tync_list_cameras(row.array ? info : nullptr, row.capacity, &found, 80), row.status);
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
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, 79), TYNC_ERR_BAD_PARAMETER);
    EXPECT_EQ(tync_list_cameras(nullptr, 1, &found, 80), TYNC_ERR_BAD_PARAMETER);
    EXPECT_EQ(tync_list_cameras(nullptr, 0, nullptr, 80), TYNC_ERR_BAD_PARAMETER);
}

TEST_F(Sim, CountsTheLargestNumberOfCamerasWithoutMakingThem)
{
    setenv("TYNC_SIM", "cameras=4294967295", 1);
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
    std::uint32_t found = 0;
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, 80), TYNC_OK);
    EXPECT_EQ(found, 4294967295u);
    tync_handle last = nullptr;
    EXPECT_EQ(tync_open_camera("SIM-4294967294", TYNC_ACCESS_FULL, &last), TYNC_OK);
    EXPECT_NE(last, nullptr);
}

TEST_F(Sim, HotplugChangesTheCountAfterTheFirstListing)
{
    const std::pair<const char *, std::uint32_t> rows[] = {
        {"cameras=2;hotplug=+3", 5}, {"cameras=2;hotplug=-1", 1}, {"cameras=2;hotplug=-9", 0},
        {"cameras=4294967295;hotplug=+1", 4294967295u}};
    for (const auto &row : rows) {
        setenv("TYNC_SIM", row.first, 1);
        ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        std::uint32_t third = 0;
        EXPECT_EQ(tync_list_cameras(nullptr, 0, &first, 80), TYNC_OK);
        EXPECT_EQ(tync_list_cameras(nullptr, 0, &second, 80), TYNC_OK);
        EXPECT_EQ(tync_list_cameras(nullptr, 0, &third, 80), TYNC_OK);
        EXPECT_EQ(second, row.second) << row.first;
        EXPECT_EQ(third, row.second) << row.first << ": the change happens once";
        tync_shutdown();
    }
}

TEST_F(Sim, OpensOnlyTheExactIdOfAKnownCamera)
{
    setenv("TYNC_SIM", "cameras=12", 1);
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
    const std::pair<const char *, std::int32_t> rows[] = {
        {"SIM-0", TYNC_OK},   {"SIM-11", TYNC_OK},          {"SIM-12", TYNC_ERR_NOT_FOUND},
        {"SIM-01", TYNC_ERR_NOT_FOUND}, {"SIM-", TYNC_ERR_NOT_FOUND}, {"sim-0", TYNC_ERR_NOT_FOUND},
        {"SIM-1 ", TYNC_ERR_NOT_FOUND}, {"", TYNC_ERR_NOT_FOUND},     {"SIM-99999999999", TYNC_ERR_NOT_FOUND}};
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
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, 80), TYNC_OK);
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, 80), -30);
    EXPECT_EQ(tync_list_cameras(nullptr, 0, &found, 80), TYNC_OK);
}

TEST_F(Sim, RejectsAMalformedScenarioNamingTheItem)
{
    const char *bad[] = {"cameras=-1", "cameras=4294967296", "cameras=", "camera=1",  "hotplug=3",
                         "events=some", "open.no_handle=yes", "fail.startup=0", "fail.startup=x",
                         "fail.reboot=-1", "fail.run_command.Reboot=-1", "fail.list_cameras.0=-1",
                         "fail.open_camera.SIM-0=-1", "just-a-word", "fail.startup=99999999999"};
    for (const char *item : bad) {
        setenv("TYNC_SIM", (std::string("cameras=2;") + item + ";events=drop").c_str(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tync_startup(nullptr), TYNC_ERR_BAD_SCENARIO) << item;
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find(std::string("\"") + item + "\""), std::string::npos) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        tync_shutdown();
    }
}

// ---- Trace --------------------------------------------------------------------

TEST_F(Sim, TraceQuotesStringsAndNamesHandles)
{
    const std::string path = testing::TempDir() + "sim_trace.txt";
    std::remove(path.c_str());
    setenv("TYNC_SIM_TRACE", path.c_str(), 1);
    start();
    tync_handle none = nullptr;
    tync_open_camera("a\"b\\c\nd\xff", TYNC_ACCESS_FULL, &none);
    tync_run_command(reinterpret_cast<tync_handle>(0x1234), "AcquisitionStop");
    observe("EventAcquisitionStart");
    set("EventNotification", "Once");
    tync_run_command(camera, "AcquisitionStart");
    tync_shutdown();

    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    const std::vector<std::string> expected = {
        "startup null -> 0",
        "open_camera \"SIM-0\" 1 ptr -> 0",
        "open_camera \"a\\\"b\\\\c\\x0ad\xff\" 1 ptr -> -3",
        "run_command [0x1234] \"AcquisitionStop\" -> -4",
        "register_feature_observer [SIM-0] \"EventAcquisitionStart\" ptr ptr -> 0",
        "set_enum_feature [SIM-0] \"EventNotification\" \"Once\" -> 0",
        "run_command [SIM-0] \"AcquisitionStart\" -> 0",
        "observer \"EventAcquisitionStart\"",
        "shutdown",
    };
    EXPECT_EQ(lines, expected);
    std::remove(path.c_str());
}

} // namespace
