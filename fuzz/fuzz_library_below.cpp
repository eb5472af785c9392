// Fuzz target: the library below the layer is a fake whose every answer comes
// from the input bytes, and a correct client runs its fixed script through a
// layer over it, in this process and on this one thread (a hang is
// libFuzzer's -timeout). The fake answers each operation with any status,
// documented or not; writes back what the bytes say (found counts, records
// with null or odd IDs, handles fresh, repeated, null or foreign); and, from
// inside any of its calls, calls the layer's observer (with the registered
// context or a null or foreign one, the registered feature or null or another
// name, the stored handle or another) and calls back into the layer's
// operations. Whatever it does:
//   - nothing crashes, and no sanitizer finds anything;
//   - no report blames the client (a rule that is not TYNC-LIB- nor the
//     replay's), not even for the fake's own calls back into the layer;
//   - each of the client's calls that the layer passes down answers what the
//     fake answered, and an open gives the client a handle of the layer's;
//   - the client's observer gets only its own handle, feature and context,
//     and only until its shutdown returns.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "layer/layer.h"
#include "tync.h"
#include "tync_sim.h"

namespace {

using tync_sim::Arguments;
using tync_sim::Layer;
using tync_sim::Operation;

[[noreturn]] void fail(const char *what, const char *detail)
{
    std::fprintf(stderr, "fuzz_library_below: %s%s%s\n", what, detail != nullptr ? ": " : "", detail);
    std::abort();
}

// ---- The fake library below ------------------------------------------------------

// Bounds on what one input makes the fake do, so that every input ends.
constexpr int kMaxDepth = 3;    // calls of the fake inside one another, through its calls back
constexpr int kMaxActions = 48; // observer calls and calls back, over the whole input

// Addresses that are the fake's camera handles, and others it may pass off as
// one (foreign): never read through.
constexpr int kHandles = 4;
int fake_cameras[kHandles];
int foreign_object;

struct Fake {
    FuzzedDataProvider *bytes = nullptr;
    Layer *layer = nullptr;
    int depth = 0;
    int actions = 0;
    bool answered = false;           // a call of the layer's, not inside another, was answered
    std::int32_t answer = 0;         // and what it answered
    std::deque<std::string> strings; // every string it gave out, alive until the input ends
    std::vector<tync_handle> stored; // the handles its opens stored
    std::vector<tync_handle> tokens; // the handles the layer stored for its own calls back
    struct Registered {
        tync_handle camera;
        std::string feature;
        tync_observer observer;
        void *context;
    };
    std::vector<Registered> registered;
};
Fake fake;

const char *keep(std::string text)
{
    fake.strings.push_back(std::move(text));
    return fake.strings.back().c_str();
}

// Any status: mostly 0, else one of those tync.h lists, else any int32.
std::int32_t any_status()
{
    switch (fake.bytes->ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
        return TYNC_OK;
    case 2: {
        static const std::int32_t kListed[] = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -14};
        return kListed[fake.bytes->ConsumeIntegralInRange<std::size_t>(0, std::size(kListed) - 1)];
    }
    default:
        return fake.bytes->ConsumeIntegral<std::int32_t>();
    }
}

// What one of the fake's calls answers, kept when the layer made the call
// from none of the fake's own.
std::int32_t status()
{
    const std::int32_t answer = any_status();
    if (fake.depth == 1) {
        fake.answered = true;
        fake.answer = answer;
    }
    return answer;
}

// A camera ID: a plain one, null, empty, or any bytes.
const char *camera_id()
{
    switch (fake.bytes->ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return "FAKE-0";
    case 1:
        return nullptr;
    case 2:
        return "";
    default:
        return keep(fake.bytes->ConsumeRandomLengthString(24));
    }
}

// A handle: fresh, one stored before, null, or foreign.
tync_handle handle()
{
    switch (fake.bytes->ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return reinterpret_cast<tync_handle>(&fake_cameras[fake.stored.size() % kHandles]);
    case 1:
        return fake.stored.empty()
                   ? nullptr
                   : fake.stored[fake.bytes->ConsumeIntegralInRange<std::size_t>(0, fake.stored.size() - 1)];
    case 2:
        return nullptr;
    default:
        return reinterpret_cast<tync_handle>(&foreign_object);
    }
}

// An observer call of a registration, with what the bytes choose for each
// argument.
void call_observer()
{
    if (fake.registered.empty()) {
        return;
    }
    const Fake::Registered chosen =
        fake.registered[fake.bytes->ConsumeIntegralInRange<std::size_t>(0, fake.registered.size() - 1)];
    tync_handle camera = chosen.camera;
    switch (fake.bytes->ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        break;
    case 1:
        camera = nullptr;
        break;
    default:
        camera = handle();
        break;
    }
    const char *feature = chosen.feature.c_str();
    switch (fake.bytes->ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        break;
    case 1:
        feature = nullptr;
        break;
    case 2:
        feature = "EventAcquisitionEnd";
        break;
    default:
        feature = keep(fake.bytes->ConsumeRandomLengthString(24));
        break;
    }
    void *context = chosen.context;
    switch (fake.bytes->ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        break;
    case 1:
        context = nullptr;
        break;
    case 2:
        context = &foreign_object;
        break;
    default:
        context = fake.registered.front().context; // another registration's, when there are several
        break;
    }
    chosen.observer(camera, feature, context);
}

// A call into the layer, from the client's code or from the fake's
// (from_fake), marked as the entry points mark it: by the count of calls the
// thread is inside, and by whether it was made from the next library's
// code.
template <Operation operation, typename... Given> auto into_layer(bool from_fake, Given... given)
{
    struct Counted {
        explicit Counted(bool from_fake) : outer(tync_sim::thread_calls.next_calling)
        {
            tync_sim::thread_calls.next_calling = from_fake;
            ++tync_sim::thread_calls.client_calls;
        }
        Counted(const Counted &) = delete;
        Counted &operator=(const Counted &) = delete;
        ~Counted()
        {
            --tync_sim::thread_calls.client_calls;
            tync_sim::thread_calls.next_calling = outer;
        }
        bool outer;
    } const counted(from_fake);
    return fake.layer->call(Arguments<operation>{given...}, from_fake);
}

// One of the client's calls: what the fake answered it, when the layer passed
// it down, is what the client gets.
template <Operation operation, typename... Given> std::int32_t client_call(Given... given)
{
    fake.answered = false;
    const std::int32_t status = into_layer<operation>(false, given...);
    if (fake.answered && status != fake.answer) {
        fail("the layer answered the client otherwise than the library did", nullptr);
    }
    return status;
}

// A call back into the layer, from inside one of the fake's calls.
void call_back()
{
    // Its own handle, or one the layer gave it.
    const std::vector<tync_handle> &handles = fake.bytes->ConsumeBool() ? fake.tokens : fake.stored;
    tync_handle camera = handles.empty() ? nullptr : handles.back();
    switch (fake.bytes->ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        into_layer<Operation::startup>(true, static_cast<void *>(nullptr));
        break;
    case 1:
        into_layer<Operation::shutdown>(true);
        break;
    case 2: {
        tync_camera_info cameras[2] = {};
        std::uint32_t found = 0;
        into_layer<Operation::list_cameras>(true, &cameras[0], std::uint32_t{2}, &found,
                                            std::uint32_t{sizeof(tync_camera_info)});
        break;
    }
    case 3: {
        tync_handle opened = nullptr;
        if (into_layer<Operation::open_camera>(true, "FAKE-0", std::uint32_t{TYNC_ACCESS_FULL}, &opened) == TYNC_OK) {
            fake.tokens.push_back(opened);
        }
        break;
    }
    case 4:
        into_layer<Operation::run_command>(true, camera, "AcquisitionStart");
        break;
    default:
        into_layer<Operation::set_enum_feature>(true, camera, "EventNotification", "Off");
        break;
    }
}

// What the fake does inside each of its calls before it answers, and once
// the client's shutdown returned: observer calls and calls back, as many as
// the bytes say, within the bounds.
struct Inside {
    Inside()
    {
        ++fake.depth;
        while (fake.depth <= kMaxDepth && fake.actions < kMaxActions && fake.bytes->remaining_bytes() > 0) {
            const int action = fake.bytes->ConsumeIntegralInRange<int>(0, 3);
            if (action < 2) {
                break;
            }
            ++fake.actions;
            if (action == 2) {
                call_observer();
            } else {
                call_back();
            }
        }
    }
    Inside(const Inside &) = delete;
    Inside &operator=(const Inside &) = delete;
    ~Inside() { --fake.depth; }
};

std::int32_t fake_startup(void *)
{
    const Inside inside;
    return status();
}
void fake_shutdown()
{
    const Inside inside;
}
std::int32_t fake_list(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found, std::uint32_t)
{
    const Inside inside;
    const std::uint32_t written = fake.bytes->ConsumeIntegralInRange<std::uint32_t>(0, capacity);
    for (std::uint32_t i = 0; cameras != nullptr && i < written; ++i) {
        cameras[i].camera_id = camera_id();
        cameras[i].permitted_access = fake.bytes->ConsumeIntegral<std::uint32_t>();
    }
    switch (fake.bytes->ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        *found = written;
        break;
    case 1:
        *found = capacity + 1;
        break;
    default:
        *found = fake.bytes->ConsumeIntegral<std::uint32_t>();
        break;
    }
    return status();
}
std::int32_t fake_open(const char *, std::uint32_t, tync_handle *camera)
{
    const Inside inside;
    if (fake.bytes->ConsumeBool()) {
        *camera = handle();
        fake.stored.push_back(*camera);
    }
    return status();
}
std::int32_t fake_set(tync_handle, const char *, const char *)
{
    const Inside inside;
    return status();
}
std::int32_t fake_register(tync_handle camera, const char *feature, tync_observer observer, void *context)
{
    fake.registered.push_back({camera, feature, observer, context});
    const Inside inside;
    return status();
}
std::int32_t fake_run(tync_handle, const char *)
{
    const Inside inside;
    return status();
}

const tync_sim::NextOperations kFake = {fake_startup, fake_shutdown, fake_list, fake_open,
                                        fake_set,     fake_register, fake_run};

// ---- The correct client ------------------------------------------------------------

struct Client {
    tync_handle camera = nullptr;
    bool shut_down = false; // its tync_shutdown returned
};

void client_observer(tync_handle camera, const char *feature, void *context)
{
    auto *client = static_cast<Client *>(context);
    if (client == nullptr || client->camera == nullptr || camera != client->camera) {
        fail("the client's observer got another context or handle than its own", nullptr);
    }
    if (feature == nullptr || std::strcmp(feature, "EventAcquisitionStart") != 0) {
        fail("the client's observer got another feature than it registered on", feature);
    }
    if (client->shut_down) {
        fail("the client's observer was called after its shutdown returned", nullptr);
    }
}

// No report blames the client, whatever the fake did, its calls back
// included.
void on_report(const tync_sim_report *report, void *)
{
    const bool library = std::strncmp(report->rule, "TYNC-LIB-", 9) == 0;
    const bool replay = std::strcmp(report->rule, "TYNC-REPLAY-DIVERGED") == 0;
    if ((library || replay) != (report->side != TYNC_SIM_SIDE_CLIENT)) {
        fail("a report's rule and side disagree", report->rule);
    }
    if (!library && !replay) {
        std::fprintf(stderr, "%s: %s: %s\n", report->rule, report->call, report->problem);
        fail("a correct client was reported", report->rule);
    }
}

// The client's script: startup, list, open the first camera listed with an
// ID, select the acquisition-start event, turn its notification on, register
// an observer on it, start and stop the acquisition, shut down. It stops at
// the first failure, and shuts down after a startup that answered 0.
void run_client(Client *client)
{
    if (client_call<Operation::startup>(static_cast<void *>(nullptr)) != TYNC_OK) {
        return;
    }
    constexpr std::uint32_t kCapacity = 4;
    tync_camera_info cameras[kCapacity] = {};
    std::uint32_t found = 0;
    const char *id = nullptr;
    if (client_call<Operation::list_cameras>(&cameras[0], kCapacity, &found, std::uint32_t{sizeof(tync_camera_info)}) ==
        TYNC_OK) {
        for (std::uint32_t i = 0; i < found && i < kCapacity && id == nullptr; ++i) {
            id = cameras[i].camera_id;
        }
    }
    tync_handle camera = nullptr;
    const bool open = id != nullptr &&
                      client_call<Operation::open_camera>(id, std::uint32_t{TYNC_ACCESS_FULL}, &camera) == TYNC_OK &&
                      camera != nullptr;
    client->camera = camera;
    if (open && std::find(fake.stored.begin(), fake.stored.end(), camera) != fake.stored.end()) {
        fail("the client got the library's handle, not one of the layer's own", nullptr);
    }
    if (open && client_call<Operation::set_enum_feature>(camera, "EventSelector", "AcquisitionStart") == TYNC_OK &&
        client_call<Operation::set_enum_feature>(camera, "EventNotification", "On") == TYNC_OK &&
        client_call<Operation::register_feature_observer>(camera, "EventAcquisitionStart", &client_observer,
                                                          static_cast<void *>(client)) == TYNC_OK &&
        client_call<Operation::run_command>(camera, "AcquisitionStart") == TYNC_OK) {
        client_call<Operation::run_command>(camera, "AcquisitionStop");
    }
    into_layer<Operation::shutdown>(false); // answers nothing
    client->shut_down = true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // No trace, no recording, and no time budget for observers: what is
    // reported depends on the bytes only.
    // NOLINTBEGIN(concurrency-mt-unsafe): before any other thread, once
    unsetenv("TYNC_SIM_TRACE");
    unsetenv("TYNC_RECORD");
    unsetenv("TYNC_NEXT");
    setenv("TYNC_SIM", "checks.observer_budget_ms=0", 1);
    // NOLINTEND(concurrency-mt-unsafe)
    tync_sim::set_report_handler(&on_report, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider bytes(data, size);
    Layer layer(&kFake);
    fake = Fake();
    fake.bytes = &bytes;
    fake.layer = &layer;
    Client client;
    run_client(&client);
    // What a library's own thread may still do once the shutdown returned:
    // late observer calls, and calls back.
    {
        const Inside late;
    }
    fake = Fake();
    return 0;
}
