// The layer's validation of a client's calls, and the table of the standard
// features and the camera model that it shares with the simulated cameras,
// alone: no library runs, no call goes down. What a verdict does
// to a running library (the report, the trace line, the answer) is sim_test's
// and layer_test's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "layer/standard_features.h"
#include "layer/validation.h"

namespace tync_sim {
namespace {

// The register rows pass this where a non-null observer is needed; nothing in these tests calls
// it.
void observer(tync_handle, const char *, void *) {}

tync_handle token(std::uintptr_t value)
{
    return reinterpret_cast<tync_handle>(value); // NOLINT(performance-no-int-to-ptr): a value, never dereferenced
}

// A library in its second session, whose first issued one handle.
struct Fixture {
    // running.issued points at this member, so the LibraryState copies a test makes share it and
    // must not outlive the fixture. A copied Fixture would still point at the original's handles.
    IssuedHandles issued;
    tync_handle stale = nullptr;
    LibraryState running;

    Fixture()
    {
        issued.reserve(1);
        // Issued under session 1 while session 2 runs, which makes the handle stale: the stale row
        // expects a report saying "issued by session 1".
        stale = static_cast<tync_handle>(issued.issue(1, "SIM-0"));
        running.stage = LibraryState::running;
        running.session = 2;
        running.issued = &issued;
    }
};

// What a row demands of its verdict. problem_has is a fragment the report must contain, so a test
// does not pin the whole wording; with Rule::count it is never looked at, and those rows leave it
// "".
struct Expected {
    std::int32_t status;
    Rule rule; // Rule::count: answered without a report
    bool injected;
    const char *problem_has;
};

// Compares each part of a verdict with EXPECT, so that one run shows every difference. The rules
// are cast to int for the comparison, and a failure prints them as numbers.
void expect(const Verdict &verdict, const Expected &expected)
{
    EXPECT_EQ(verdict.status, expected.status);
    EXPECT_EQ(static_cast<int>(verdict.rule), static_cast<int>(expected.rule));
    EXPECT_EQ(verdict.injected, expected.injected);
    EXPECT_FALSE(verdict.problem_lost);
    // An answer without a report must carry no text at all. The branch is needed because searching
    // for the "" of such a row would succeed in any problem text.
    if (expected.rule == Rule::count) {
        EXPECT_TRUE(verdict.problem.empty()) << verdict.problem;
    } else {
        EXPECT_NE(verdict.problem.find(expected.problem_has), std::string::npos) << verdict.problem;
    }
}

// A call on a camera, checked in the order validation.h gives: each row
// breaks several checks, and the first one decides.
TEST(Validation, TheFirstCheckACameraCallFailsDecides)
{
    Fixture library;
    tync_handle open = token(0x2000000B); // open in the running session: the layer found it
    // Neither open nor the one handle the fixture issued, so it belongs to no session the library
    // remembers.
    tync_handle forged = token(0x1230);
    const standard::Feature *stop = standard::find("AcquisitionStop");
    const standard::Feature *selector = standard::find("EventSelector");
    // The states below are copies, so each differs from the running library only in what is set on
    // it, and library.running stays as it was for the later rows.
    LibraryState stopping = library.running;
    stopping.stage = LibraryState::stopping;
    // A default LibraryState counts as a library whose startup has not succeeded, as the first row
    // expects.
    LibraryState never = LibraryState();
    // Differs from stopping in the quiet flag alone, so the two rows using them show its effect:
    // the same status, TYNC_ERR_NOT_STARTED, but no report.
    LibraryState quiet = stopping;
    quiet.out_of_session_quietly = true;

    struct Row {
        const char *what;
        const LibraryState *state;
        std::int32_t injected;
        tync_handle camera;
        const char *feature;
        // What standard::find gave for the feature, or null for a name outside the table; the row
        // for TriggerSoftware passes null and expects TYNC_OK without a report.
        const standard::Feature *known;
        Expected expected;
    };
    // The rows go down the order of the checks. The first has no started library, an injected
    // -1001, a null handle and a null feature, and must answer TYNC_ERR_NOT_STARTED with injected
    // false. The row injected before the handle keeps the forged handle and null feature but runs,
    // so -1001 wins. The stale row also has a null feature, yet the handle decides.
    const Row rows[] = {
        {"never started, injected, null handle",
         &never,
         -1001,
         nullptr,
         nullptr,
         nullptr,
         {TYNC_ERR_NOT_STARTED, Rule::not_started, false, "tync_startup has not succeeded yet"}},
        {"shutting down",
         &stopping,
         0,
         open,
         "AcquisitionStop",
         stop,
         {TYNC_ERR_NOT_STARTED, Rule::not_started, false, "tync_shutdown has begun"}},
        {"shutting down, from an observer",
         &quiet,
         0,
         open,
         "AcquisitionStop",
         stop,
         {TYNC_ERR_NOT_STARTED, Rule::count, false, ""}},
        {"injected, before the handle",
         &library.running,
         -1001,
         forged,
         nullptr,
         nullptr,
         {-1001, Rule::count, true, ""}},
        {"null handle, an answer",
         &library.running,
         0,
         nullptr,
         nullptr,
         nullptr,
         {TYNC_ERR_BAD_HANDLE, Rule::count, false, ""}},
        {"stale handle",
         &library.running,
         0,
         library.stale,
         nullptr,
         nullptr,
         {TYNC_ERR_BAD_HANDLE, Rule::stale_handle, false, "issued by session 1"}},
        {"forged handle",
         &library.running,
         0,
         forged,
         "AcquisitionStop",
         stop,
         {TYNC_ERR_BAD_HANDLE, Rule::unknown_handle, false, "latest 256 sessions"}},
        {"null feature",
         &library.running,
         0,
         open,
         nullptr,
         nullptr,
         {TYNC_ERR_BAD_PARAMETER, Rule::bad_argument, false, "the command's name"}},
        {"an enumeration run",
         &library.running,
         0,
         open,
         "EventSelector",
         selector,
         {TYNC_ERR_WRONG_TYPE, Rule::wrong_feature_type, false, "EventSelector is an enumeration feature"}},
        {"a feature of the library's own",
         &library.running,
         0,
         open,
         "TriggerSoftware",
         nullptr,
         {TYNC_OK, Rule::count, false, ""}},
        {"a command", &library.running, 0, open, "AcquisitionStop", stop, {TYNC_OK, Rule::count, false, ""}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The comparison stands in for the layer's lookup of open handles: it is true just for the
        // rows that pass open, and false for the null, stale and forged ones.
        expect(validate_run_command(*row.state, row.injected, row.camera, row.camera == open, row.feature, row.known),
               row.expected);
    }
}

// What each operation adds to the camera checks, and the listing's and the
// open's own.
TEST(Validation, EachOperationChecksItsOwnArguments)
{
    Fixture library;
    const LibraryState &running = library.running;
    tync_handle open = token(0x2000000B);
    // One zeroed entry gives the listing a real array and, through sizeof, the entry size it
    // accepts; the rows that pass 8 give a wrong one.
    tync_camera_info cameras[1] = {};
    std::uint32_t found = 0;
    tync_handle handle = nullptr;
    // One feature of each kind, event, command and enumeration, so that the wrong-type rows can
    // pass a real feature of another kind.
    const standard::Feature *event = standard::find("EventAcquisitionStart");
    const standard::Feature *command = standard::find("AcquisitionStart");
    const standard::Feature *notification = standard::find("EventNotification");

    struct Row {
        const char *what;
        // The verdict itself rather than the arguments, since the operations take different ones.
        // The validators therefore run while the table is being built, before any SCOPED_TRACE is
        // in place.
        Verdict verdict;
        Expected expected;
    };
    // Within an operation a passing row sits beside the failing ones, to show that the one changed
    // argument is what fails. A null array is refused with capacity 3 but accepted with capacity
    // 0, which only counts cameras. The injected listing has a null found and a wrong entry size
    // too, and still answers -1001. The rows on a camera pass true for a handle already found
    // open.
    const Row rows[] = {
        {"list: entry size",
         validate_list_cameras(running, 0, cameras, 1, &found, 8),
         {TYNC_ERR_BAD_PARAMETER, Rule::bad_argument, false, "entry_size is 8"}},
        {"list: injected before the arguments",
         validate_list_cameras(running, -1001, cameras, 1, nullptr, 8),
         {-1001, Rule::count, true, ""}},
        {"list: null found",
         validate_list_cameras(running, 0, cameras, 1, nullptr, sizeof cameras[0]),
         {TYNC_ERR_BAD_PARAMETER, Rule::bad_argument, false, "found is null"}},
        {"list: null array of 3",
         validate_list_cameras(running, 0, nullptr, 3, &found, sizeof cameras[0]),
         {TYNC_ERR_BAD_PARAMETER, Rule::bad_argument, false, "capacity is 3"}},
        {"list: counting",
         validate_list_cameras(running, 0, nullptr, 0, &found, sizeof cameras[0]),
         {TYNC_OK, Rule::count, false, ""}},
        {"open: null id",
         validate_open_camera(running, 0, nullptr, TYNC_ACCESS_FULL, &handle),
         {TYNC_ERR_BAD_PARAMETER, Rule::bad_argument, false, "id is null"}},
        {"open: nowhere to store",
         validate_open_camera(running, 0, "SIM-0", TYNC_ACCESS_FULL, nullptr),
         {TYNC_ERR_BAD_PARAMETER, Rule::bad_argument, false, "camera is null"}},
        {"open: access",
         validate_open_camera(running, 0, "SIM-0", 2, &handle),
         {TYNC_ERR_BAD_PARAMETER, Rule::bad_argument, false, "access is 2"}},
        {"open",
         validate_open_camera(running, 0, "SIM-0", TYNC_ACCESS_FULL, &handle),
         {TYNC_OK, Rule::count, false, ""}},
        {"set: null entry",
         validate_set_enum_feature(running, 0, open, true, "EventNotification", notification, nullptr),
         {TYNC_ERR_BAD_PARAMETER, Rule::bad_argument, false, "the entry's name is null"}},
        {"set: a command",
         validate_set_enum_feature(running, 0, open, true, "AcquisitionStart", command, "On"),
         {TYNC_ERR_WRONG_TYPE, Rule::wrong_feature_type, false, "not an enumeration"}},
        {"set",
         validate_set_enum_feature(running, 0, open, true, "EventNotification", notification, "On"),
         {TYNC_OK, Rule::count, false, ""}},
        {"register: null observer",
         validate_register_feature_observer(running, 0, open, true, "EventAcquisitionStart", event, nullptr),
         {TYNC_ERR_BAD_PARAMETER, Rule::bad_argument, false, "observer is null"}},
        {"register: a command",
         validate_register_feature_observer(running, 0, open, true, "AcquisitionStart", command, observer),
         {TYNC_ERR_WRONG_TYPE, Rule::wrong_feature_type, false, "only event features signal"}},
        {"register",
         validate_register_feature_observer(running, 0, open, true, "EventAcquisitionStart", event, observer),
         {TYNC_OK, Rule::count, false, ""}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        expect(row.verdict, row.expected);
    }
}

// Names of the standard features' lengths, and their prefixes and
// extensions, which a lookup by length and bytes must not confuse.
TEST(StandardFeatures, AreFoundByTheirWholeNameOnly)
{
    // 1,048,576 letters, far longer than any name looked up here with success, yet starting with
    // the same letter as the Event names. It must outlive rows, which keeps its c_str().
    const std::string long_name(1 << 20, 'E');
    // Some names share a length, so length alone cannot tell them apart: AcquisitionStop and
    // EventFrameStart have 15 bytes, AcquisitionStart and EventExposureEnd 16. AcquisitionStopp
    // also has 16, and acquisitionstop has the 15 of the real name but differs in case.
    const struct {
        const char *name;
        bool found;
    } rows[] = {
        {"EventSelector", true},
        {"EventAcquisitionStart", true},
        {"AcquisitionStop", true},
        {"EventFrameStart", true},
        {"AcquisitionStart", true},
        {"EventExposureEnd", true},
        {"AcquisitionSto", false},
        {"AcquisitionStopp", false},
        {"EventAcquisitionStartX", false},
        {"acquisitionstop", false},
        {"", false},
        {long_name.c_str(), false},
    };
    for (const auto &row : rows) {
        // Cut to 32 bytes, or a failure would print the whole of the long name.
        SCOPED_TRACE(std::string(row.name).substr(0, 32));
        const standard::Feature *feature = standard::find(row.name);
        ASSERT_EQ(feature != nullptr, row.found);
        if (feature != nullptr) {
            // Being found is not enough: a lookup that mixed up two names of one length would
            // return a feature, but the wrong one.
            EXPECT_STREQ(feature->name, row.name);
        }
    }
}

// Each event has the one event feature that signals it, the one whose
// observers its delivery calls.
TEST(StandardFeatures, EachEventIsSignalledByItsEventFeature)
{
    // Indexed by event number, so the order matters: 0 is the start of acquisition and 1 its end,
    // the numbers the camera model's test expects back. An event added to the table needs its name
    // here, or its entry is null.
    const char *const signalling[standard::kEventCount] = {"EventAcquisitionStart", "EventAcquisitionEnd",
                                                           "EventFrameStart", "EventExposureEnd"};
    for (int event = 0; event < standard::kEventCount; ++event) {
        SCOPED_TRACE(event);
        const standard::Feature &feature = standard::event_feature(event);
        EXPECT_STREQ(feature.name, signalling[event]);
        // Compares addresses: both lookups must lead to the same table entry, not to two equal
        // ones.
        EXPECT_EQ(&feature, standard::find(signalling[event]));
        // The way back: the feature found for an event must name that same event.
        EXPECT_EQ(feature.event, event);
    }
}

// The model: which command raises which event, once per notification Once,
// and never a start while acquiring; raises() tells without changing
// anything; a set that fails changes nothing.
TEST(StandardFeatures, TheCameraModelRaisesWhatTyncHSays)
{
    // One model goes through all the steps below, so each expectation depends on the lines before
    // it and their order matters. run_command() and raises() answer the number of the event
    // raised, or -1 for none.
    standard::CameraModel model;
    const standard::Feature *selector = standard::find("EventSelector");
    const standard::Feature *notification = standard::find("EventNotification");
    const standard::Feature *start = standard::find("AcquisitionStart");
    const standard::Feature *stop = standard::find("AcquisitionStop");

    EXPECT_EQ(model.run_command(start), -1); // every notification Off
    // Ends the acquisition that the silent start began; otherwise the start that should raise
    // event 0 would come while acquiring and answer -1.
    EXPECT_EQ(model.run_command(stop), -1);
    EXPECT_EQ(model.set_enum(notification, "Once"), TYNC_OK); // the selector starts at AcquisitionStart
    EXPECT_EQ(model.raises(start), 0);
    // Asked twice, since a raises() that used up the Once would answer -1 the second time.
    EXPECT_EQ(model.raises(start), 0);
    EXPECT_EQ(model.run_command(start), 0);
    EXPECT_EQ(model.raises(start), -1);
    EXPECT_EQ(model.run_command(start), -1); // already acquiring
    EXPECT_EQ(model.run_command(stop), -1);  // AcquisitionEnd is Off
    // The camera is no longer acquiring here, so only the spent Once explains the -1. This start
    // still begins an acquisition, which the later stop ends.
    EXPECT_EQ(model.run_command(start), -1); // Once went back to Off
    // The notification setting belongs to the selected event, so the On that follows applies to
    // event 1 and leaves AcquisitionStart Off.
    EXPECT_EQ(model.set_enum(selector, "AcquisitionEnd"), TYNC_OK);
    EXPECT_EQ(model.set_enum(notification, "On"), TYNC_OK);
    EXPECT_EQ(model.set_enum(selector, "NoSuchEvent"), TYNC_ERR_INVALID_VALUE);
    EXPECT_EQ(model.set_enum(selector, "On"), TYNC_ERR_INVALID_VALUE); // another enumeration's entry
    EXPECT_EQ(model.set_enum(start, "AcquisitionStart"), TYNC_ERR_WRONG_TYPE);
    EXPECT_EQ(model.set_enum(nullptr, "AcquisitionStart"), TYNC_ERR_NOT_FOUND);
    EXPECT_EQ(model.raises(stop), 1); // none of the four moved the selector
    EXPECT_EQ(model.run_command(stop), 1);
    // Not acquiring, but AcquisitionStart is still Off. The start is needed all the same, so that
    // the next stop has an acquisition to end.
    EXPECT_EQ(model.run_command(start), -1);
    EXPECT_EQ(model.run_command(stop), 1); // On stays on
    // An enumeration is not a command and null is no feature: running either raises nothing.
    EXPECT_EQ(model.run_command(selector), -1);
    EXPECT_EQ(model.run_command(nullptr), -1);
}

} // namespace
} // namespace tync_sim
