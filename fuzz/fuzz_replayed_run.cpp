// Fuzz target: the input bytes are a recording, and the library replays it
// (TYNC_SIM='replay=FILE') to two clients in this process: Sorvane's run,
// and a client that lists into an array of four, opens every camera listed
// and drives each one's acquisition-start event. Whatever the bytes are:
//   - nothing crashes, and no sanitizer finds anything;
//   - a recording that the reader refuses fails tync_startup with -90, and
//     the client sees nothing of it;
//   - every output a call answers success for is written: each record a
//     listing says it filled has an ID or a null one (no entry is left as the
//     client's array had it) and strings that can be read whole, and an open
//     that answers 0 stores a handle over the one preset;
//   - a call that fails leaves the client's outputs as they were.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event_example.h"
#include "recording/format.h"
#include "tync.h"
#include "tync_sim.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_replayed_run: %s\n", what);
    std::abort();
}

// What a client's array holds before a listing: an entry the library never
// wrote still points here.
const char kUnwritten[] = "unwritten";

void check_listing(std::int32_t status, const tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t found)
{
    if (status != TYNC_OK && status != TYNC_ERR_MORE_DATA) {
        for (std::uint32_t i = 0; i < capacity; ++i) {
            if (cameras[i].camera_id != kUnwritten) {
                fail("a failed listing wrote a record");
            }
        }
        return;
    }
    const std::uint32_t filled = found < capacity ? found : capacity;
    for (std::uint32_t i = 0; i < filled; ++i) {
        const tync_camera_info &info = cameras[i];
        if (info.camera_id == kUnwritten) {
            fail("a listing that answered success left a record it counted unwritten");
        }
        for (const char *text :
             {info.camera_id, info.camera_name, info.model_name, info.serial_number, info.interface_id}) {
            if (text != nullptr && std::strlen(text) > (std::size_t{1} << 30)) {
                fail("a string that does not end");
            }
        }
    }
}

void observe(tync_handle, const char *feature, void *)
{
    if (feature == nullptr) {
        fail("an observer called without its feature's name");
    }
}

// Lists into an array of four, opens each camera listed, and runs each one's
// acquisition, checking every output.
void multi_camera_client()
{
    if (tync_startup(nullptr) != TYNC_OK) {
        return;
    }
    constexpr std::uint32_t kCapacity = 4;
    tync_camera_info cameras[kCapacity];
    for (tync_camera_info &info : cameras) {
        info = tync_camera_info{};
        info.camera_id = kUnwritten;
    }
    std::uint32_t found = 0;
    const std::int32_t listed = tync_list_cameras(cameras, kCapacity, &found, sizeof cameras[0]);
    check_listing(listed, cameras, kCapacity, found);
    const std::uint32_t usable =
        listed == TYNC_OK || listed == TYNC_ERR_MORE_DATA ? (found < kCapacity ? found : kCapacity) : 0;
    for (std::uint32_t i = 0; i < usable; ++i) {
        if (cameras[i].camera_id == nullptr) {
            continue;
        }
        static int preset_target;
        const tync_handle preset = reinterpret_cast<tync_handle>(&preset_target);
        tync_handle camera = preset;
        const std::int32_t opened = tync_open_camera(cameras[i].camera_id, TYNC_ACCESS_FULL, &camera);
        if (opened != TYNC_OK) {
            if (camera != preset) {
                fail("a failed open stored a handle");
            }
            continue;
        }
        if (camera == preset) {
            fail("an open that answered 0 stored no handle");
        }
        tync_set_enum_feature(camera, "EventSelector", "AcquisitionStart");
        tync_set_enum_feature(camera, "EventNotification", "On");
        tync_register_feature_observer(camera, "EventAcquisitionStart", observe, nullptr);
        tync_run_command(camera, "AcquisitionStart");
        tync_run_command(camera, "AcquisitionStop");
    }
    tync_shutdown();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static unsigned long long runs = 0;
    const std::string path = "/tmp/fuzz-replayed-run-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        fail("cannot write the recording to replay");
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    const std::string text(reinterpret_cast<const char *>(data), size);
    tync_sim::recording::File parsed;
    std::size_t line = 0;
    std::string reason;
    const bool readable = tync_sim::recording::parse(text, &parsed, &line, &reason);

    setenv("TYNC_SIM", ("checks=report;replay=" + path).c_str(), 1);
    unsetenv("TYNC_SIM_TRACE");
    unsetenv("TYNC_RECORD");
    if (!readable) {
        const std::int32_t started = tync_startup(nullptr);
        if (started != TYNC_ERR_BAD_SCENARIO) {
            fail("a recording the reader refuses was not refused by tync_startup");
        }
    } else {
        static std::FILE *out = std::freopen("/dev/null", "w", stdout); // Sorvane's lines are not looked at
        static_cast<void>(out);
        run_event_example("");
        std::fflush(stdout);
        // The same recording again, under another name, so that this client's
        // replay starts from its beginning.
        const std::string again = path + ".again";
        if (std::rename(path.c_str(), again.c_str()) == 0) {
            setenv("TYNC_SIM", ("checks=off;replay=" + again).c_str(), 1);
            multi_camera_client();
            std::remove(again.c_str());
        }
    }
    std::remove(path.c_str());
    // A session without the recording, so that nothing of it is left.
    setenv("TYNC_SIM", "checks=off", 1);
    if (tync_startup(nullptr) == TYNC_OK) {
        tync_shutdown();
    }
    return 0;
}
