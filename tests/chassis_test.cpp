// The layer in this test's own process, made over a fake library below (a
// dispatch table of the functions here) and driven directly through its
// chassis: what goes down and with which arguments, what is answered here,
// what the trace says, and two layers side by side, over the fake or over
// simulated cameras of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layer/layer.h"
#include "test_util.h"

namespace tync_sim {
namespace {

// ---- The fake library below ---------------------------------------------------

// What the fake was called with, and what it answers. One at a time: the
// tests here call from one thread.
struct Fake {
    std::vector<std::string> calls; // "run_command AcquisitionStart", in order
    std::vector<tync_handle> handles;
    std::int32_t answer = TYNC_OK; // what the camera operations answer
    tync_observer observer = nullptr;
    void *context = nullptr;
    bool signal_in_run = false; // run_command calls the observer registered, before it returns
};
Fake fake;

// The fake's camera: any address of its own, never the layer's token.
int fake_camera_storage;
tync_handle fake_camera()
{
    return reinterpret_cast<tync_handle>(&fake_camera_storage);
}

std::int32_t fake_startup(void *)
{
    return fake.calls.push_back("startup"), TYNC_OK;
}
void fake_shutdown()
{
    fake.calls.push_back("shutdown");
}
std::int32_t fake_list(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found, std::uint32_t)
{
    fake.calls.push_back("list_cameras");
    if (cameras != nullptr && capacity > 0) {
        cameras[0].camera_id = "FAKE-0";
    }
    *found = 1;
    return fake.answer;
}
std::int32_t fake_open(const char *id, std::uint32_t, tync_handle *camera)
{
    fake.calls.push_back(std::string("open_camera ") + id);
    *camera = fake_camera();
    return fake.answer;
}
std::int32_t fake_set(tync_handle camera, const char *feature, const char *entry)
{
    fake.calls.push_back(std::string("set_enum_feature ") + feature + " " + entry);
    fake.handles.push_back(camera);
    return fake.answer;
}
std::int32_t fake_register(tync_handle camera, const char *feature, tync_observer observer, void *context)
{
    fake.calls.push_back(std::string("register_feature_observer ") + feature);
    fake.handles.push_back(camera);
    fake.observer = observer;
    fake.context = context;
    return fake.answer;
}
std::int32_t fake_run(tync_handle camera, const char *feature)
{
    fake.calls.push_back(std::string("run_command ") + feature);
    fake.handles.push_back(camera);
    if (fake.signal_in_run && fake.observer != nullptr) {
        fake.observer(camera, "EventAcquisitionStart", fake.context);
    }
    return fake.answer;
}

// Filled by name: an operation the fake does not play stays null, and its
// table still compiles.
const NextOperations kFake = [] {
    NextOperations table;
    table.startup = fake_startup;
    table.shutdown = fake_shutdown;
    table.list_cameras = fake_list;
    table.open_camera = fake_open;
    table.set_enum_feature = fake_set;
    table.register_feature_observer = fake_register;
    table.run_command = fake_run;
    return table;
}();

// ---- Driving a layer ------------------------------------------------------------

// As the client's code calls it: not from the next library, nor inside
// another call.
template <Operation operation, typename... Given> auto call(Layer *layer, Given... given)
{
    return layer->call(Arguments<operation>{given...}, false);
}

// A layer over the fake, or with below null over its own simulated
// cameras, started with its trace in a file of its own.
struct Started {
    explicit Started(const std::string &name, const NextOperations *below = &kFake)
        : trace(test_util::temp_path(name)), owned(below != nullptr ? new Layer(below) : new Layer), layer(*owned)
    {
        std::remove(trace.c_str());
        setenv("TYNC_SIM_TRACE", trace.c_str(), 1);
        unsetenv("TYNC_SIM");
        unsetenv("TYNC_RECORD");
        EXPECT_EQ(call<Operation::startup>(&layer, nullptr), TYNC_OK);
        unsetenv("TYNC_SIM_TRACE");
    }
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;
    ~Started() { call<Operation::shutdown>(&layer); }

    tync_handle open(const char *id)
    {
        tync_handle handle = nullptr;
        EXPECT_EQ(call<Operation::open_camera>(&layer, id, std::uint32_t{1}, &handle), TYNC_OK);
        return handle;
    }
    bool traced(const std::string &text) const
    {
        for (const std::string &line : test_util::read_lines(trace)) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::string trace;
    std::unique_ptr<Layer> owned;
    Layer &layer;
};

class Chassis : public testing::Test {
protected:
    void SetUp() override { fake = Fake(); }
};

// One call each on a camera open in a session: its answer, whether it reached
// the fake, and the line or report the trace has of it.
TEST_F(Chassis, EachCallIsPassedOnOrAnsweredHere)
{
    struct Case { // NOLINT(clang-analyzer-optin.performance.Padding): read as the table reads
        const char *what;
        std::int32_t fake_answers;
        std::function<std::int32_t(Layer *, tync_handle)> make;
        std::int32_t answered;
        const char *reaches_fake; // the fake's record of it, or null when never passed on
        const char *traced;
    };
    int not_a_camera = 0;
    tync_handle unknown = reinterpret_cast<tync_handle>(&not_a_camera);
    const Case cases[] = {
        {"a set goes down, answered as the library answers", TYNC_OK,
         [](Layer *layer, tync_handle camera) {
             return call<Operation::set_enum_feature>(layer, camera, "VendorMode", "Fast");
         },
         TYNC_OK, "set_enum_feature VendorMode Fast", "set_enum_feature [FAKE-0] \"VendorMode\" \"Fast\" -> 0"},
        {"a handle the layer never issued is answered here", TYNC_OK,
         [unknown](Layer *layer, tync_handle) {
             return call<Operation::run_command>(layer, unknown, "AcquisitionStart");
         },
         TYNC_ERR_BAD_HANDLE, nullptr, "TYNC-UNKNOWN-HANDLE"},
        {"a null feature is answered here", TYNC_OK,
         [](Layer *layer, tync_handle camera) {
             return call<Operation::set_enum_feature>(layer, camera, static_cast<const char *>(nullptr), "On");
         },
         TYNC_ERR_BAD_PARAMETER, nullptr, "TYNC-BAD-ARGUMENT"},
        {"a standard feature of another type is answered here", TYNC_OK,
         [](Layer *layer, tync_handle camera) { return call<Operation::run_command>(layer, camera, "EventSelector"); },
         TYNC_ERR_WRONG_TYPE, nullptr, "run_command [FAKE-0] \"EventSelector\" -> -6"},
        {"a status tync.h does not list is reported and answered as it is", -77,
         [](Layer *layer, tync_handle camera) {
             return call<Operation::run_command>(layer, camera, "AcquisitionStart");
         },
         -77, "run_command AcquisitionStart", "TYNC-LIB-UNDOCUMENTED-STATUS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake = Fake();
        Started started("chassis_each.trace");
        tync_handle camera = started.open("FAKE-0");
        ASSERT_NE(camera, nullptr);
        EXPECT_NE(camera, fake_camera()) << "the client gets the layer's token, not the library's handle";
        fake.calls.clear();
        fake.answer = c.fake_answers;
        EXPECT_EQ(c.make(&started.layer, camera), c.answered);
        if (c.reaches_fake != nullptr) {
            ASSERT_EQ(fake.calls.size(), 1U);
            EXPECT_EQ(fake.calls[0], c.reaches_fake);
            EXPECT_EQ(fake.handles.back(), fake_camera()) << "down with the library's own handle";
        } else {
            EXPECT_TRUE(fake.calls.empty()) << "passed on: " << fake.calls[0];
        }
        EXPECT_TRUE(started.traced(c.traced)) << c.traced;
    }
}

// The next library's observer call, made inside the command, reaches the
// client's observer with the client's handle and context.
TEST_F(Chassis, AnObserverCallReachesTheClientWithItsOwnHandle)
{
    Started started("chassis_observer.trace");
    tync_handle camera = started.open("FAKE-0");
    struct Seen {
        int calls = 0;
        tync_handle camera = nullptr;
    } seen;
    const tync_observer observer = [](tync_handle handle, const char *, void *context) {
        auto *s = static_cast<Seen *>(context);
        ++s->calls;
        s->camera = handle;
    };
    ASSERT_EQ(call<Operation::register_feature_observer>(&started.layer, camera, "EventAcquisitionStart", observer,
                                                         static_cast<void *>(&seen)),
              TYNC_OK);
    EXPECT_NE(fake.observer, observer) << "the layer registers its own observer below";
    EXPECT_NE(fake.context, static_cast<void *>(&seen));
    fake.signal_in_run = true;
    EXPECT_EQ(call<Operation::run_command>(&started.layer, camera, "AcquisitionStart"), TYNC_OK);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.camera, camera);
}

// Two layers in one process share nothing: each has its own session, its own
// handles and its own trace.
TEST_F(Chassis, TwoLayersSideBySide)
{
    Started first("chassis_first.trace");
    Started second("chassis_second.trace");
    tync_handle mine = first.open("FAKE-0");
    ASSERT_NE(mine, nullptr);
    fake.calls.clear();
    EXPECT_EQ(call<Operation::run_command>(&second.layer, mine, "AcquisitionStart"), TYNC_ERR_BAD_HANDLE);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(second.traced("TYNC-UNKNOWN-HANDLE"));
    EXPECT_FALSE(first.traced("TYNC-UNKNOWN-HANDLE"));
    EXPECT_EQ(call<Operation::run_command>(&first.layer, mine, "AcquisitionStart"), TYNC_OK);
    ASSERT_EQ(fake.calls.size(), 1U);
}

// Two layers over simulated cameras of their own: each its own cameras, its
// own event thread and its own observers, in one process.
TEST_F(Chassis, TwoLayersEachOverSimulatedCamerasOfTheirOwn)
{
    struct Seen {
        int calls = 0;
        tync_handle camera = nullptr;
    };
    const tync_observer observer = [](tync_handle handle, const char *, void *context) {
        auto *s = static_cast<Seen *>(context);
        ++s->calls;
        s->camera = handle;
    };
    Seen seen[2];
    tync_handle cameras[2] = {};
    {
        Started first("chassis_simulated_first.trace", nullptr);
        Started second("chassis_simulated_second.trace", nullptr);
        Started *both[2] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            cameras[i] = both[i]->open("SIM-0");
            ASSERT_NE(cameras[i], nullptr);
            ASSERT_EQ(call<Operation::register_feature_observer>(&both[i]->layer, cameras[i], "EventAcquisitionStart",
                                                                 observer, static_cast<void *>(&seen[i])),
                      TYNC_OK);
            ASSERT_EQ(
                call<Operation::set_enum_feature>(&both[i]->layer, cameras[i], "EventSelector", "AcquisitionStart"),
                TYNC_OK);
            ASSERT_EQ(call<Operation::set_enum_feature>(&both[i]->layer, cameras[i], "EventNotification", "On"),
                      TYNC_OK);
        }
        // Only the first layer's camera acquires; its shutdown delivers the
        // event before it returns.
        EXPECT_EQ(call<Operation::run_command>(&first.layer, cameras[0], "AcquisitionStart"), TYNC_OK);
        EXPECT_EQ(call<Operation::run_command>(&first.layer, cameras[0], "AcquisitionStop"), TYNC_OK);
    }
    EXPECT_EQ(seen[0].calls, 1);
    EXPECT_EQ(seen[0].camera, cameras[0]);
    EXPECT_EQ(seen[1].calls, 0) << "the second layer's cameras raised nothing";
}

} // namespace
} // namespace tync_sim
