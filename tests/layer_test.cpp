// The library as a layer in front of another TynC (TYNC_NEXT): here in front
// of alt_tync, a TynC written apart from the simulated one, which logs every
// call that reaches it and can break its own side of the contract. A call
// that breaks the contract is answered by the layer and never reaches the
// next library; a next library that breaks its side is reported with a
// TYNC-LIB- rule, and a late observer call never reaches the client.
#include "tync.h"
#include "tync_sim.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

// Any report ends the process, but for the teardown's shutdown of a library
// that the test shut down already.
constexpr const char *kStrict = "checks=abort; checks.mute=TYNC-SHUTDOWN-NOT-STARTED";

// Observer calls that reached the client.
int delivered = 0;

void count_observer(tync_handle, const char *, void *)
{
    ++delivered;
}

// Observer calls that reached the client with another feature than
// EventAcquisitionStart, or another handle than its context, the client's
// handle of the camera it registered on.
int misdirected = 0;

void check_observer(tync_handle camera, const char *feature, void *context)
{
    ++delivered;
    if (feature == nullptr || std::string(feature) != "EventAcquisitionStart" || camera != context) {
        ++misdirected;
    }
}

class Layer : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("TYNC_NEXT", ALT_TYNC_PATH, 1);
        setenv("ALT_TYNC_LOG", log_path_.c_str(), 1);
        setenv("TYNC_SIM", "checks=report", 1);
        unsetenv("TYNC_SIM_TRACE");
        unsetenv("ALT_TYNC_BREAK");
        unsetenv("ALT_TYNC_SELF_CALLS");
        std::remove(log_path_.c_str());
        delivered = 0;
    }

    void TearDown() override
    {
        testing::internal::CaptureStderr();
        tync_shutdown();
        testing::internal::GetCapturedStderr();
        std::remove(log_path_.c_str());
        for (const char *name : {"TYNC_NEXT", "ALT_TYNC_LOG", "TYNC_SIM", "ALT_TYNC_BREAK", "ALT_TYNC_SELF_CALLS"}) {
            unsetenv(name);
        }
    }

    // Starts the library and opens ALT-0 with notification of
    // AcquisitionStart on.
    tync_handle start()
    {
        tync_handle camera = nullptr;
        EXPECT_EQ(tync_startup(nullptr), TYNC_OK);
        EXPECT_EQ(tync_open_camera("ALT-0", TYNC_ACCESS_FULL, &camera), TYNC_OK);
        EXPECT_EQ(tync_set_enum_feature(camera, "EventNotification", "On"), TYNC_OK);
        return camera;
    }

    // The calls that reached alt_tync, one a line ("run_command AcquisitionStart").
    std::vector<std::string> reached() const { return test_util::read_lines(log_path_); }

    std::string log_path_ = test_util::temp_path("alt_tync.log");
};

// ---- Misuse never reaches the next library ------------------------------------

struct MisuseThroughLayer {
    const char *name;
    std::function<std::int32_t(tync_handle)> call; // the call under test, after start()
    std::int32_t status;
    const char *rule;
};

TEST_F(Layer, MisuseIsAnsweredByTheLayerAndNeverPassedOn)
{
    tync_handle forged = reinterpret_cast<tync_handle>(0x1234); // NOLINT(performance-no-int-to-ptr)
    const MisuseThroughLayer rows[] = {
        {"unknown handle", [&](tync_handle) { return tync_run_command(forged, "AcquisitionStart"); },
         TYNC_ERR_BAD_HANDLE, "TYNC-UNKNOWN-HANDLE"},
        {"null feature", [](tync_handle camera) { return tync_run_command(camera, nullptr); }, TYNC_ERR_BAD_PARAMETER,
         "TYNC-BAD-ARGUMENT"},
        {"command run on an enumeration", [](tync_handle camera) { return tync_run_command(camera, "EventSelector"); },
         TYNC_ERR_WRONG_TYPE, "TYNC-WRONG-FEATURE-TYPE"},
        {"observer on a command",
         [](tync_handle camera) {
             return tync_register_feature_observer(camera, "AcquisitionStart", count_observer, nullptr);
         },
         TYNC_ERR_WRONG_TYPE, "TYNC-WRONG-FEATURE-TYPE"},
        {"open for other access",
         [](tync_handle) {
             tync_handle other = nullptr;
             return tync_open_camera("ALT-0", 2, &other);
         },
         TYNC_ERR_BAD_PARAMETER, "TYNC-BAD-ARGUMENT"},
        {"startup while started", [](tync_handle) { return tync_startup(nullptr); }, TYNC_ERR_ALREADY_STARTED,
         "TYNC-ALREADY-STARTED"},
    };
    tync_handle camera = start();
    for (const MisuseThroughLayer &row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = reached().size();
        testing::internal::CaptureStderr();
        EXPECT_EQ(row.call(camera), row.status);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("tync: " + std::string(row.rule) + ": ", 0), 0u) << err;
        EXPECT_EQ(reached().size(), before) << "the call reached the next library";
    }
    // A stale handle, after a new session began.
    tync_shutdown();
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
    const std::size_t before = reached().size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_ERR_BAD_HANDLE);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("tync: TYNC-STALE-HANDLE: run_command [ALT-0 of session ", 0), 0u) << err;
    EXPECT_EQ(reached().size(), before);
}

// With checks=off the layer answers nothing itself: what its checks would
// refuse reaches the next library, which answers it.
TEST_F(Layer, WithChecksOffMisusePassesThrough)
{
    setenv("TYNC_SIM", "checks=off", 1);
    tync_handle camera = start();
    tync_handle forged = reinterpret_cast<tync_handle>(0x1234); // NOLINT(performance-no-int-to-ptr)
    testing::internal::CaptureStderr();
    EXPECT_EQ(tync_run_command(forged, "AcquisitionStart"), TYNC_ERR_BAD_HANDLE);
    EXPECT_EQ(tync_run_command(camera, nullptr), TYNC_ERR_BAD_PARAMETER);
    EXPECT_EQ(tync_register_feature_observer(camera, "AcquisitionStart", count_observer, nullptr), TYNC_ERR_WRONG_TYPE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<std::string> calls = reached();
    for (const char *call :
         {"run_command AcquisitionStart", "run_command (null)", "register_feature_observer AcquisitionStart"}) {
        EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 1) << call;
    }
}

TEST_F(Layer, InjectedFailuresAreAnsweredInFrontOfTheNextLibrary)
{
    setenv("TYNC_SIM", (std::string(kStrict) + "; fail.run_command.AcquisitionStart=-12").c_str(), 1);
    tync_handle camera = start();
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), -12);
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStop"), TYNC_OK);
    const std::vector<std::string> calls = reached();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "run_command AcquisitionStart"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "run_command AcquisitionStop"), 1);
}

// A correct client through the layer, in front of a correct library:
// nothing reported (no TYNC-LIB- rule either), every event delivered on the
// next library's thread with the feature registered and the client's handle.
TEST_F(Layer, ACorrectClientIsNeverReported)
{
    setenv("TYNC_SIM", kStrict, 1);
    misdirected = 0;
    tync_handle camera = start();
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", check_observer, camera), TYNC_OK);
    for (const char *command : {"AcquisitionStart", "AcquisitionStop", "AcquisitionStart"}) {
        EXPECT_EQ(tync_run_command(camera, command), TYNC_OK);
    }
    tync_shutdown();
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(misdirected, 0);
}

// A setting the library refuses leaves the layer's model of the camera as
// it was. alt_tync has no FrameStart event, so selecting it fails there, and
// the notification turned off next is AcquisitionStart's: the start raises
// nothing. A model that kept the refused selection would count the start's
// event due, and blame the library for losing it.
TEST_F(Layer, ASettingTheLibraryRefusesLeavesTheCameraModelAsItWas)
{
    setenv("TYNC_SIM", kStrict, 1);
    tync_handle camera = start();
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", count_observer, nullptr), TYNC_OK);
    EXPECT_EQ(tync_set_enum_feature(camera, "EventSelector", "FrameStart"), TYNC_ERR_INVALID_VALUE);
    EXPECT_EQ(tync_set_enum_feature(camera, "EventNotification", "Off"), TYNC_OK);
    EXPECT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    tync_shutdown();
    EXPECT_EQ(delivered, 0);
}

// The mistakes no status shows are the client's in front of any library:
// each reported once, after the call reached the next library, whose answer
// the call returns.
TEST_F(Layer, SilentMistakesAreReportedInFrontOfTheNextLibraryToo)
{
    int contexts[2] = {};
    int registered = 0;
    const MisuseThroughLayer rows[] = {
        {"event raised unheard", [](tync_handle camera) { return tync_run_command(camera, "AcquisitionStart"); },
         TYNC_OK, "TYNC-EVENT-UNOBSERVED"},
        {"observer after its event",
         [&contexts, &registered](tync_handle camera) {
             // A context of its own each time: not the same registration twice.
             return tync_register_feature_observer(camera, "EventAcquisitionStart", count_observer,
                                                   &contexts[registered++]);
         },
         TYNC_OK, "TYNC-OBSERVER-TOO-LATE"},
        {"command misspelled", [](tync_handle camera) { return tync_run_command(camera, "AcquisitionStpo"); },
         TYNC_ERR_NOT_FOUND, "TYNC-MISSPELLED-NAME"},
    };
    tync_handle camera = start();
    for (const MisuseThroughLayer &row : rows) {
        SCOPED_TRACE(row.name);
        for (int round = 0; round < 2; ++round) {
            const std::size_t before = reached().size();
            testing::internal::CaptureStderr();
            EXPECT_EQ(row.call(camera), row.status);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(reached().size(), before + 1) << "the call did not reach the next library";
            if (round == 0) {
                EXPECT_EQ(err.rfind("tync: " + std::string(row.rule) + ": ", 0), 0u) << err;
                EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            } else {
                EXPECT_EQ(err, "") << "reported again for the same camera and event";
            }
            if (round == 0 && row.status == TYNC_OK) {
                EXPECT_EQ(tync_run_command(camera, "AcquisitionStop"), TYNC_OK);
            }
        }
    }
}

// ---- The next library's side of the contract ------------------------------------

struct LibraryFault {
    const char *way;           // ALT_TYNC_BREAK
    const char *rule;          // the report, or null: the layer stays silent
    std::int32_t startup;      // what the client's startup answers
    int delivered;             // observer calls that reach the client
    bool second_camera_shared; // ALT-1 is opened too, and gets ALT-0's handle
};

// Each row runs the same client, in a process of its own (a library that
// makes the layer wait forever is caught by the bound): list, open ALT-0
// (and ALT-1), register on EventAcquisitionStart, notification on, start,
// stop, start (two events raised), shut down; then a second session, in
// which a faulty library may make its late calls. The client is never
// blamed.
TEST_F(Layer, EachFaultOfTheNextLibraryIsReportedWithItsRule)
{
    const LibraryFault rows[] = {
        {"event_after_shutdown", "TYNC-LIB-EVENT-AFTER-SHUTDOWN", TYNC_OK, 0, false},
        {"event_on_caller_thread", "TYNC-LIB-EVENT-ON-CALLER-THREAD", TYNC_OK, 2, false},
        {"no_handle", "TYNC-LIB-NO-HANDLE", TYNC_OK, 0, false},
        {"undocumented_status", "TYNC-LIB-UNDOCUMENTED-STATUS", TYNC_OK, 0, false},
        {"bad_list", "TYNC-LIB-BAD-LIST", TYNC_OK, 2, false},
        {"false_more_data", "TYNC-LIB-BAD-LIST", TYNC_OK, 2, false},
        {"lose_events", "TYNC-LIB-LOST-EVENT", TYNC_OK, 1, false},
        {"observer_after_failure", "TYNC-LIB-OBSERVER-NOT-REGISTERED", TYNC_OK, 0, false},
        {"shared_handle", "TYNC-LIB-SHARED-HANDLE", TYNC_OK, 4, true}, // both registrations hear ALT-0
        // Within the contract: tync.h lets a startup answer a status of its own.
        {"startup_status", nullptr, -1001, 0, false},
        // A library calling back from its startup is answered at once.
        {"call_back_from_startup", nullptr, TYNC_OK, 2, false},
        // So is one whose own thread calls in during its startup or shutdown.
        {"startup_thread_calls", nullptr, TYNC_OK, 2, false},
        {"shutdown_thread_calls", nullptr, TYNC_OK, 2, false},
        // One that calls in with its own handle in a session, from inside a
        // command or from its event thread, makes its own call: passed down
        // as it came, never taken for the client's.
        {"command_calls_back", nullptr, TYNC_OK, 2, false},
        {"calls_back_from_events", nullptr, TYNC_OK, 2, false},
        // An observer call whose context is not the layer's reaches no client.
        {"null_context", "TYNC-LIB-UNKNOWN-CONTEXT", TYNC_OK, 0, false},
        {"foreign_context", "TYNC-LIB-UNKNOWN-CONTEXT", TYNC_OK, 0, false},
        // One with another feature or handle reaches it with what it registered.
        {"null_feature", "TYNC-LIB-WRONG-OBSERVER-ARGUMENT", TYNC_OK, 2, false},
        {"other_feature", "TYNC-LIB-WRONG-OBSERVER-ARGUMENT", TYNC_OK, 2, false},
        {"foreign_handle", "TYNC-LIB-WRONG-OBSERVER-ARGUMENT", TYNC_OK, 2, false},
    };
    const auto run_row = [this](const LibraryFault &row) {
        std::remove(log_path_.c_str()); // the calls of this row only
        setenv("ALT_TYNC_BREAK", row.way, 1);
        setenv("ALT_TYNC_CAMERAS", row.second_camera_shared ? "2" : "1", 1);
        delivered = 0;
        misdirected = 0;
        testing::internal::CaptureStderr();
        ASSERT_EQ(tync_startup(nullptr), row.startup);
        if (row.startup == TYNC_OK) {
            tync_camera_info info[2] = {};
            std::uint32_t found = 0;
            tync_list_cameras(info, 2, &found, sizeof info[0]);
            tync_handle camera = nullptr;
            tync_open_camera("ALT-0", TYNC_ACCESS_FULL, &camera);
            tync_handle second = nullptr;
            if (row.second_camera_shared) {
                EXPECT_EQ(tync_open_camera("ALT-1", TYNC_ACCESS_FULL, &second), TYNC_OK);
                EXPECT_NE(second, camera) << "the client's two cameras share a handle";
                tync_register_feature_observer(second, "EventAcquisitionStart", check_observer, second);
            }
            tync_register_feature_observer(camera, "EventAcquisitionStart", check_observer, camera);
            tync_set_enum_feature(camera, "EventNotification", "On");
            for (const char *command : {"AcquisitionStart", "AcquisitionStop", "AcquisitionStart"}) {
                tync_run_command(camera, command);
            }
            tync_shutdown();
        }
        // A faulty library may deliver its late calls when the next session starts.
        unsetenv("ALT_TYNC_BREAK");
        ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
        tync_shutdown();
        const std::string err = testing::internal::GetCapturedStderr();
        if (row.rule != nullptr) {
            EXPECT_NE(err.find("tync: " + std::string(row.rule) + ": "), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        for (std::size_t at = err.find("tync: TYNC-"); at != std::string::npos; at = err.find("tync: TYNC-", at + 1)) {
            EXPECT_EQ(err.compare(at, 15, "tync: TYNC-LIB-"), 0) << "the client was blamed: " << err;
        }
        EXPECT_EQ(delivered, row.delivered);
        EXPECT_EQ(misdirected, 0) << "the client's observer got another feature or handle than it registered";
        if (std::strstr(row.way, "_thread_calls") != nullptr) {
            // The library's thread was answered as the library calling back:
            // already started, and not started for its listing.
            void *alt = dlopen(ALT_TYNC_PATH, RTLD_NOW | RTLD_NOLOAD);
            void *found = alt != nullptr ? dlsym(alt, "alt_tync_thread_answers") : nullptr;
            ASSERT_NE(found, nullptr);
            void (*answers)(std::int32_t *, std::int32_t *) = nullptr;
            std::memcpy(&answers, &found, sizeof found); // POSIX: a function's address fits an object pointer
            std::int32_t startup = 0;
            std::int32_t list = 0;
            answers(&startup, &list);
            dlclose(alt);
            EXPECT_EQ(startup, TYNC_ERR_ALREADY_STARTED);
            EXPECT_EQ(list, TYNC_ERR_NOT_STARTED);
        }
        if (std::strstr(row.way, "calls_back") != nullptr) {
            // The library's own selections reached it, with its own handle:
            // one in each command, or for each of the two events.
            const std::vector<std::string> calls = reached();
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_enum_feature EventSelector"),
                      std::strcmp(row.way, "command_calls_back") == 0 ? 3 : 2);
        }
    };
    for (const LibraryFault &row : rows) {
        SCOPED_TRACE(row.way);
        const test_util::ChildRun run = test_util::run_child(
            [&]() -> int {
                const testing::TestResult &result = *testing::UnitTest::GetInstance()->current_test_info()->result();
                const int failures_before = result.total_part_count();
                run_row(row);
                std::fflush(nullptr);
                _exit(result.total_part_count() == failures_before ? 0 : 1);
            },
            std::chrono::seconds(60));
        EXPECT_FALSE(run.timed_out) << "the run never ended";
        EXPECT_TRUE(run.exited && run.status == 0) << run.status << run.out << run.err;
    }
    unsetenv("ALT_TYNC_CAMERAS");
}

// A library that calls observers on several threads at once: the layer
// reports it and keeps the client's promise, one observer call at a time.
// The first call waits until the report has been written, so that the
// second is certain to come while the first runs, whatever the machine's
// load: standard error goes to a pipe that a thread of the test reads.
TEST_F(Layer, ObserverCallsAtOnceAreReportedAndMadeOneAtATime)
{
    setenv("ALT_TYNC_BREAK", "observers_at_once", 1);
    test_util::StderrReader stderr_reader;
    ASSERT_TRUE(stderr_reader.reading());
    struct Observed {
        test_util::StderrReader *stderr_reader = nullptr;
        std::mutex mutex;
        int inside = 0;
        int most_inside = 0;
        int calls = 0;
    } observed;
    observed.stderr_reader = &stderr_reader;
    const auto observe = [](tync_handle, const char *, void *context) {
        auto *o = static_cast<Observed *>(context);
        std::unique_lock<std::mutex> lock(o->mutex);
        o->most_inside = std::max(o->most_inside, ++o->inside);
        if (++o->calls == 1) {
            lock.unlock();
            o->stderr_reader->wait_for("TYNC-LIB-OBSERVERS-AT-ONCE");
            lock.lock();
        }
        --o->inside;
    };
    tync_handle camera = start();
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", observe, &observed), TYNC_OK);
    for (const char *command : {"AcquisitionStart", "AcquisitionStop", "AcquisitionStart"}) {
        EXPECT_EQ(tync_run_command(camera, command), TYNC_OK);
    }
    tync_shutdown();
    const std::string said = stderr_reader.said();
    EXPECT_NE(said.find("tync: TYNC-LIB-OBSERVERS-AT-ONCE: observer [ALT-0] \"EventAcquisitionStart\": "),
              std::string::npos)
        << said;
    EXPECT_EQ(observed.calls, 2);
    EXPECT_EQ(observed.most_inside, 1) << "the client's observer ran twice at once";
}

// In front of another library the shutting thread waits inside that
// library's shutdown, where it cannot look: the layer's own thread, made once
// the shutdown finds an observer call running, says what holds it up.
TEST_F(Layer, AShutdownHeldUpByAnObserverCallIsReported)
{
    setenv("TYNC_SIM", "checks=report; checks.observer_budget_ms=1", 1);
    test_util::StderrReader stderr_reader;
    ASSERT_TRUE(stderr_reader.reading());
    struct Held {
        test_util::StderrReader *stderr_reader = nullptr;
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
    } held;
    held.stderr_reader = &stderr_reader;
    const auto observe = [](tync_handle, const char *, void *context) {
        auto *h = static_cast<Held *>(context);
        {
            const std::lock_guard<std::mutex> lock(h->mutex);
            h->entered = true;
            h->changed.notify_all();
        }
        h->stderr_reader->wait_for("TYNC-SLOW-OBSERVER"); // returns once the shutdown's report is said
    };
    tync_handle camera = start();
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", observe, &held), TYNC_OK);
    ASSERT_EQ(tync_run_command(camera, "AcquisitionStart"), TYNC_OK);
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        held.changed.wait(lock, [&] { return held.entered; });
    }
    tync_shutdown(); // waits for the observer call
    const std::string said = stderr_reader.said();
    EXPECT_NE(said.find("tync: TYNC-SLOW-OBSERVER: observer [ALT-0] \"EventAcquisitionStart\": tync_shutdown has "
                        "waited "),
              std::string::npos)
        << said;
}

// A library whose shutdown returns while one of its threads still makes an
// observer call (alt_tync waits only until the call has begun): the layer's
// shutdown returns once the client's observer has returned. The observer
// returns once the layer's watch says the shutdown waits for it, or once
// the shutdown has returned without waiting, which the test then sees.
TEST_F(Layer, AShutdownReturnsOnlyOnceTheObserverCallsPassedOnHaveReturned)
{
    setenv("ALT_TYNC_BREAK", "observer_past_shutdown", 1);
    setenv("TYNC_SIM", "checks=report; checks.observer_budget_ms=1", 1);
    test_util::StderrReader stderr_reader;
    ASSERT_TRUE(stderr_reader.reading());
    struct Past {
        test_util::StderrReader *stderr_reader = nullptr;
        void (*began)() = nullptr; // alt_tync_observer_began
        std::atomic<int> calls{0};
        std::atomic<bool> returned{false};
    } past;
    past.stderr_reader = &stderr_reader;
    const auto observe = [](tync_handle, const char *, void *context) {
        auto *p = static_cast<Past *>(context);
        ++p->calls;
        p->began();
        p->stderr_reader->wait_for_either("TYNC-SLOW-OBSERVER", "layer_test: the shutdown has returned");
        p->returned = true;
    };
    tync_handle camera = start();
    void *alt = dlopen(ALT_TYNC_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(alt, nullptr);
    void *began = dlsym(alt, "alt_tync_observer_began");
    ASSERT_NE(began, nullptr);
    std::memcpy(&past.began, &began, sizeof began); // POSIX: a function's address fits an object pointer
    ASSERT_EQ(tync_register_feature_observer(camera, "EventAcquisitionStart", observe, &past), TYNC_OK);
    tync_shutdown();
    const bool returned = past.returned.load();
    std::fputs("layer_test: the shutdown has returned\n", stderr);
    const std::string said = stderr_reader.said();
    dlclose(alt);
    EXPECT_EQ(past.calls.load(), 1);
    EXPECT_TRUE(returned) << "tync_shutdown returned while the client's observer was still running";
    EXPECT_NE(said.find("tync: TYNC-SLOW-OBSERVER: observer [ALT-0] \"EventAcquisitionStart\": tync_shutdown has "
                        "waited "),
              std::string::npos)
        << said;
}

// TYNC_NEXT is read once per process: a later session with it unset (or
// set to another library) is refused with one line, and the registrations
// of the loaded library's sessions stay, for it may still call them.
TEST_F(Layer, TYNC_NEXTChangedWithinTheProcessIsRefused)
{
    start();
    tync_shutdown();
    unsetenv("TYNC_NEXT");
    testing::internal::CaptureStderr();
    EXPECT_EQ(tync_startup(nullptr), TYNC_ERR_BAD_NEXT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tync: TYNC_NEXT (unset): it differs from what it was at this process's first tync_startup, \"" +
                       std::string(ALT_TYNC_PATH) + "\". Keep TYNC_NEXT the same for the whole process.\n");
    setenv("TYNC_NEXT", ALT_TYNC_PATH, 1);
    EXPECT_EQ(tync_startup(nullptr), TYNC_OK);
}

// A next library that calls its own exported operations reaches its own:
// nothing of it shows in the layer's trace. Loaded with its own symbols
// first (RTLD_DEEPBIND) it never reaches the layer; in a sanitized build,
// which loads it plainly, the call reaches the layer's entry point, which
// passes it down as the library's own.
TEST_F(Layer, TheNextLibrarysCallsToItselfStayItsOwn)
{
    const std::string trace_path = test_util::temp_path("layer-trace.txt");
    std::remove(trace_path.c_str());
    setenv("TYNC_SIM_TRACE", trace_path.c_str(), 1);
    setenv("ALT_TYNC_SELF_CALLS", "1", 1);
    setenv("TYNC_SIM", kStrict, 1);
    tync_handle camera = nullptr;
    ASSERT_EQ(tync_startup(nullptr), TYNC_OK);
    ASSERT_EQ(tync_open_camera("ALT-0", TYNC_ACCESS_FULL, &camera), TYNC_OK);
    tync_shutdown();
    unsetenv("TYNC_SIM_TRACE");
    const std::vector<std::string> trace = test_util::read_lines(trace_path);
    std::remove(trace_path.c_str());
    const std::vector<std::string> expected = {"startup null -> 0", "open_camera \"ALT-0\" 1 ptr -> 0", "shutdown"};
    EXPECT_EQ(trace, expected);
    const std::vector<std::string> calls = reached();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "list_cameras"), 1) << "its own listing reached it";
}

} // namespace
