// End to end: runs the built Sorvane as a process for each row of one table
// of (arguments, TYNC_SIM) and compares standard output byte for byte, the
// exit status, standard error (where the simulated library reports misuse:
// Sorvane must cause none), and the library's call trace. A second table runs
// it with the trace sent to files that cannot take it.
//
// SORVANE_EXE overrides the program to run, and SORVANE_LAUNCHER (words
// separated by spaces) runs it through another program such as wine or
// valgrind. The same table then holds for every build.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "tync.h"
#include "tync_sim.h"

extern char **environ;

namespace {

// ---- Expected output --------------------------------------------------------

const std::string kBanner = "////////////////////////////////////\n"
                            "/// TynC Sorvane Example ///\n"
                            "////////////////////////////////////\n\n";
const std::string kUsage = "Usage: Sorvane [CameraID]\n\n"
                           "Parameters:   CameraID    ID of the camera to use (using first camera if not specified)\n";
const std::string kActivate = "Activating notifications for 'AcquisitionStart' events.\n";
const std::string kRegister = "Registering observer for 'EventAcquisitionStart' feature.\n";
const std::string kAcquire = "Starting acquisition to trigger event...\n";
const std::string kEvent = "\nEvent EventAcquisitionStart has occured.\n";
const std::string kSuccess = kActivate + kRegister + kAcquire + kEvent;

std::string start_failed(int code)
{
    return "Could not start Tyn system. Error code: " + std::to_string(code) + "\n";
}
std::string list_failed(int code)
{
    return "Error! Could not get a list of cameras or no cameras detected. Error code: " + std::to_string(code) + "\n";
}
std::string open_failed(int code)
{
    return "Could not open camera or no camera available. Error code: " + std::to_string(code) + "\n";
}
std::string register_failed(int code)
{
    return "Could not register observer. Error code: " + std::to_string(code) + "\n";
}

// ---- Expected trace -----------------------------------------------------------

using Lines = std::vector<std::string>;

Lines operator+(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Lines kStart = {"startup null -> 0"};
const std::string kEntrySize = std::to_string(sizeof(tync_camera_info));

// An observer call, on the camera that the run opened.
bool is_observer_line(const std::string &line)
{
    const std::string head = "observer [SIM-";
    const std::string tail = "] \"EventAcquisitionStart\"";
    return line.size() > head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

Lines count_cameras(int status = 0)
{
    return {"list_cameras null 0 ptr " + kEntrySize + " -> " + std::to_string(status)};
}
Lines list_into(unsigned capacity, int status)
{
    return {"list_cameras ptr " + std::to_string(capacity) + " ptr " + kEntrySize + " -> " + std::to_string(status)};
}
Lines open(const std::string &quoted_id, int status)
{
    return {"open_camera \"" + quoted_id + "\" 1 ptr -> " + std::to_string(status)};
}
// The trace keeps the first 2,816 bytes of a long string argument and marks
// the cut, so that every line stays one atomic write on a pipe.
Lines open_cut(const std::string &quoted_id, int status)
{
    return {"open_camera \"" + quoted_id.substr(0, 2816) + "\"... 1 ptr -> " + std::to_string(status)};
}
Lines select(int status, const std::string &camera = "SIM-0")
{
    return {"set_enum_feature [" + camera + "] \"EventSelector\" \"AcquisitionStart\" -> " + std::to_string(status)};
}
Lines notify(int status, const std::string &camera = "SIM-0")
{
    return {"set_enum_feature [" + camera + "] \"EventNotification\" \"On\" -> " + std::to_string(status)};
}
Lines observe(int status, const std::string &camera = "SIM-0")
{
    return {"register_feature_observer [" + camera + "] \"EventAcquisitionStart\" ptr null -> " +
            std::to_string(status)};
}
Lines acquire(int status, const std::string &camera = "SIM-0")
{
    return {"run_command [" + camera + "] \"AcquisitionStart\" -> " + std::to_string(status)};
}
// The clean-up: the stop command, then the shutdown.
Lines stop_opened(int status = 0, const std::string &camera = "SIM-0")
{
    return {"run_command [" + camera + "] \"AcquisitionStop\" -> " + std::to_string(status), "shutdown"};
}
const Lines kStopNoCamera = {"run_command null \"AcquisitionStop\" -> -4", "shutdown"};
// Everything after the open, on the default camera, all succeeding.
const Lines kAfterOpen = select(0) + notify(0) + observe(0) + acquire(0) + stop_opened();
const Lines kListOne = count_cameras() + list_into(1, 0);

// ---- The table ----------------------------------------------------------------------

struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *sim;            // TYNC_SIM, or null for none
    std::string out;            // standard output after the banner
    int status;                 // exit status
    Lines trace;                // the call trace, observer lines left out
    int observer_calls;         // observer lines in the trace
    bool limit_memory;          // run under an address-space limit
    bool bytes_verbatim = true; // false: the ID cannot pass a Windows command line unchanged
    std::string err = "";       // standard error: empty unless TYNC_SIM is malformed or simulates a fault
};

// As long an ID as one command-line argument can carry on both Linux (128 KiB
// per argument) and Windows (32,767 characters per command line).
const std::string kHugeId(32000, 'C');

// Names the row in test output instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<Case> &cases()
{
    // One row a line where it fits, laid out by hand.
    // clang-format off
    static const std::vector<Case> table = {
        // The command line.
        {"NoArgument", {}, nullptr, kSuccess, 0, kStart + kListOne + open("SIM-0", 0) + kAfterOpen, 1, false},
        {"CameraId", {"SIM-0"}, nullptr, kSuccess, 0, kStart + open("SIM-0", 0) + kAfterOpen, 1, false},
        {"EmptyIdListsCameras", {""}, nullptr, kSuccess, 0, kStart + kListOne + open("SIM-0", 0) + kAfterOpen, 1,
         false},
        {"TwoArgumentsPrintUsage", {"SIM-0", "SIM-1"}, nullptr, kUsage, 0, {}, 0, false},
        {"ThreeArgumentsPrintUsage", {"a", "b", "c"}, "fail.startup=-11", kUsage, 0, {}, 0, false},
        {"OtherCameraById", {"SIM-41"}, "cameras=42", kSuccess, 0,
         kStart + open("SIM-41", 0) + select(0, "SIM-41") + notify(0, "SIM-41") + observe(0, "SIM-41") +
             acquire(0, "SIM-41") + stop_opened(0, "SIM-41"),
         1, false},

        // Each failing step of the sequence.
        {"StartupFails", {}, "fail.startup=-11", start_failed(-11), 1, {"startup null -> -11"}, 0, false},
        {"ScenarioRejected", {}, "cameras=lots", start_failed(-90), 1, {"startup null -> -90"}, 0, false, true,
         "tync: TYNC_SIM: bad item \"cameras=lots\": expected a count from 0 to 4294967295\n"},
        {"UnknownCameraId", {"SIM-7"}, nullptr, open_failed(-3), 1, kStart + open("SIM-7", -3) + kStopNoCamera, 0,
         false},
        {"OpenFails", {}, "fail.open_camera=-13", open_failed(-13), 1,
         kStart + kListOne + open("SIM-0", -13) + kStopNoCamera, 0, false},
        // An open that reports success but stores no handle has opened nothing:
        // the line shows its code 0, and the run fails. The simulated cameras
        // break the library's side of the contract, and the layer says so.
        {"OpenStoresNoHandle", {}, "open.no_handle=1", open_failed(0), 1,
         kStart + kListOne + Lines{"misuse TYNC-LIB-NO-HANDLE open_camera \"SIM-0\" 1 ptr -> 0"} +
             open("SIM-0", 0) + kStopNoCamera,
         0, false, true,
         "tync: TYNC-LIB-NO-HANDLE: open_camera \"SIM-0\" 1 ptr -> 0: tync_open_camera answered 0 but stored a null "
         "handle. A fault of the library: report it to its maker. Preset the handle to null and check it after the "
         "open, as Sorvane does.\n"},
        {"SelectorFails", {}, "fail.set_enum_feature.EventSelector=-11", kActivate, 1,
         kStart + kListOne + open("SIM-0", 0) + select(-11) + stop_opened(), 0, false},
        {"NotificationFails", {}, "fail.set_enum_feature.EventNotification=-11", kActivate, 1,
         kStart + kListOne + open("SIM-0", 0) + select(0) + notify(-11) + stop_opened(), 0, false},
        {"RegistrationFails", {"SIM-0"}, "fail.register_feature_observer=-12",
         kActivate + kRegister + register_failed(-12), 1,
         kStart + open("SIM-0", 0) + select(0) + notify(0) + observe(-12) + stop_opened(), 0, false},
        {"AcquisitionStartFails", {"SIM-0"}, "fail.run_command.AcquisitionStart=-12", kActivate + kRegister + kAcquire,
         1, kStart + open("SIM-0", 0) + select(0) + notify(0) + observe(0) + acquire(-12) + stop_opened(), 0, false},
        {"AcquisitionStopFailureIgnored", {"SIM-0"}, " fail.run_command.AcquisitionStop = -12 ", kSuccess, 0,
         kStart + open("SIM-0", 0) + select(0) + notify(0) + observe(0) + acquire(0) + stop_opened(-12), 1, false},
        // A library that loses the event: Sorvane never learns of it, and the
        // layer reports the library at the shutdown.
        {"EventNotDelivered", {"SIM-0"}, "events=drop", kActivate + kRegister + kAcquire, 0,
         kStart + open("SIM-0", 0) + select(0) + notify(0) + observe(0) + acquire(0) +
             Lines{"run_command [SIM-0] \"AcquisitionStop\" -> 0", "misuse TYNC-LIB-LOST-EVENT shutdown", "shutdown"},
         0, false, true,
         "tync: TYNC-LIB-LOST-EVENT: shutdown: camera \"SIM-0\" signalled EventAcquisitionStart 1 time with an "
         "observer registered on it, and the library called that observer 0 times before its tync_shutdown returned; "
         "tync.h calls every registration once for each event. A fault of the library: report it to its maker. Never "
         "wait for an event without an end: a lost one does not come back.\n"},

        // Listing without a camera ID.
        {"NoCameras", {}, "cameras=0", "no cameras found\n" + list_failed(-3) + open_failed(-3), 1,
         kStart + count_cameras() + kStopNoCamera, 0, false},
        {"FirstListingFails", {}, "fail.list_cameras.1=-21", list_failed(-21) + open_failed(-21), 1,
         kStart + count_cameras(-21) + kStopNoCamera, 0, false},
        {"SecondListingFails", {}, "fail.list_cameras.2=-22", list_failed(-22) + open_failed(-22), 1,
         kStart + count_cameras() + list_into(1, -22) + kStopNoCamera, 0, false},
        // An injected -9 fills the array as the status does: Sorvane keeps
        // the camera that fits.
        {"MoreDataInjected", {}, "fail.list_cameras.2=-9", kSuccess, 0,
         kStart + count_cameras() + list_into(1, -9) + open("SIM-0", 0) + kAfterOpen, 1, false},
        {"CamerasAddedBetweenListings", {}, "cameras=1; hotplug=+2", kSuccess, 0,
         kStart + count_cameras() + list_into(1, -9) + open("SIM-0", 0) + kAfterOpen, 1, false},
        {"CameraRemovedBetweenListings", {}, "cameras=3;hotplug=-1", kSuccess, 0,
         kStart + count_cameras() + list_into(3, 0) + open("SIM-0", 0) + kAfterOpen, 1, false},
        {"AllCamerasRemovedBetweenListings", {}, "cameras=2;hotplug=-2", list_failed(-3) + open_failed(-3), 1,
         kStart + count_cameras() + list_into(2, 0) + kStopNoCamera, 0, false},
        // Hostile command lines: every argument is a camera ID, passed on verbatim.
        {"HugeCameraId", {kHugeId}, nullptr, open_failed(-3), 1, kStart + open_cut(kHugeId, -3) + kStopNoCamera, 0, false},
        {"PrintfDirectivesInId", {"%s%n%x%d"}, nullptr, open_failed(-3), 1,
         kStart + open("%s%n%x%d", -3) + kStopNoCamera, 0, false},
        {"NonUtf8Id", {"\xff\xfe\x80SIM-0\xc3"}, nullptr, open_failed(-3), 1,
         kStart + open("\xff\xfe\x80SIM-0\xc3", -3) + kStopNoCamera, 0, false, false},
        {"QuotesAndSpacesInId", {"SIM-0 \"x\" \\"}, nullptr, open_failed(-3), 1,
         kStart + open("SIM-0 \\\"x\\\" \\\\", -3) + kStopNoCamera, 0, false},
        {"ShortHelpIsAnId", {"-h"}, nullptr, open_failed(-3), 1, kStart + open("-h", -3) + kStopNoCamera, 0, false},
        {"LongHelpIsAnId", {"--help"}, nullptr, open_failed(-3), 1, kStart + open("--help", -3) + kStopNoCamera, 0,
         false},
        {"SlashQuestionIsAnId", {"/?"}, nullptr, open_failed(-3), 1, kStart + open("/?", -3) + kStopNoCamera, 0,
         false},
        {"ThousandArgumentsPrintUsage", std::vector<std::string>(1000, "SIM-0"), nullptr, kUsage, 0, {}, 0, false},

        // The line about memory has no line feed: the next line follows on it.
        {"OutOfMemory", {}, "cameras=4294967295",
         "insufficient memory available" + list_failed(-14) + open_failed(-14), 1,
         kStart + count_cameras() + kStopNoCamera, 0, true},
    };
    // clang-format on
    return table;
}

// The default run under every kind of valid checks setting: Sorvane is a
// correct client, so none of them may change what it prints, or report it.
const std::vector<Case> &checks_cases()
{
    static const std::vector<Case> table = [] {
        const std::pair<const char *, const char *> settings[] = {
            {"ChecksReport", "checks=report"},
            {"ChecksAbort", "checks=abort"},
            {"ChecksOff", "checks=off"},
            {"ChecksMuteEveryRule",
             "checks=abort; checks.mute=TYNC-NOT-STARTED,TYNC-STALE-HANDLE,TYNC-UNKNOWN-HANDLE,TYNC-ALREADY-STARTED,"
             "TYNC-SHUTDOWN-NOT-STARTED,TYNC-SHUTDOWN-IN-OBSERVER,TYNC-BAD-ARGUMENT,TYNC-WRONG-FEATURE-TYPE,"
             "TYNC-DUPLICATE-OBSERVER,TYNC-SLOW-OBSERVER,TYNC-NO-SHUTDOWN"},
            {"ChecksNoLimit", "checks=abort; checks.limit=0"},
            {"ChecksLimitOne", "checks=abort; checks.limit=1"},
            {"ChecksNoObserverBudget", "checks=abort; checks.observer_budget_ms=0"},
            {"ChecksLargestObserverBudget", "checks=abort; checks.observer_budget_ms=4294967295"},
        };
        std::vector<Case> rows;
        for (const auto &setting : settings) {
            rows.push_back({setting.first,
                            {},
                            setting.second,
                            kSuccess,
                            0,
                            kStart + kListOne + open("SIM-0", 0) + kAfterOpen,
                            1,
                            false});
        }
        return rows;
    }();
    return table;
}

// ---- Running the program ----------------------------------------------------

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
    bool timed_out = false;
};

// No run may take longer: a run that hangs fails its row instead of the whole
// suite. A guard against a hang, never a timing: a launcher (valgrind, Wine)
// runs the program up to 50 times slower, and a machine whose every core is
// busy slower again, so under one the bound is ten times as long.
const std::chrono::seconds kRunBound(std::getenv("SORVANE_LAUNCHER") != nullptr ? 1200
                                                                                : 120); // NOLINT(concurrency-mt-unsafe)

std::vector<std::string> split_words(const char *text)
{
    std::vector<std::string> words;
    std::istringstream stream(text != nullptr ? text : "");
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// Sanitizers reserve terabytes of address space: under them the limit is left
// off and the sanitizer's allocator reports the failure instead.
bool built_with_sanitizer()
{
    return SORVANE_SANITIZED != 0;
}

std::string crlf_to_lf(const std::string &text)
{
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            lf += text[i];
        }
    }
    return lf;
}

// SORVANE_CRLF says that the program under test is a Windows build.
bool under_windows()
{
    return std::getenv("SORVANE_CRLF") != nullptr;
}

// Runs the program with these arguments and extra environment entries, and
// collects its standard output, standard error and exit status.
// closed_fd, when not -1, is a standard stream the program starts without.
// native: the build this test was built with, even where SORVANE_EXE names
// another (the Windows build, under Wine).
// program, when set, is run instead, natively.
Outcome run_program(const std::vector<std::string> &args, const std::vector<std::string> &extra_env, bool limit_memory,
                    int closed_fd = -1, bool native = false, const char *program = nullptr)
{
    native = native || program != nullptr;
    const char *override_exe = native ? nullptr : std::getenv("SORVANE_EXE");
    std::vector<std::string> argv = split_words(native ? nullptr : std::getenv("SORVANE_LAUNCHER"));
    argv.push_back(program != nullptr                                   ? program
                   : override_exe != nullptr && override_exe[0] != '\0' ? override_exe
                                                                        : SORVANE_EXE);
    argv.insert(argv.end(), args.begin(), args.end());

    // The environment as it is, less the library's own settings, plus the case's.
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "TYNC_SIM", 8) != 0) {
            env.emplace_back(*entry);
        }
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());

    std::vector<char *> argv_ptrs;
    argv_ptrs.reserve(argv.size() + 1);
    for (auto &arg : argv) {
        argv_ptrs.push_back(arg.data());
    }
    argv_ptrs.push_back(nullptr);
    std::vector<char *> env_ptrs;
    env_ptrs.reserve(env.size() + 1);
    for (auto &entry : env) {
        env_ptrs.push_back(entry.data());
    }
    env_ptrs.push_back(nullptr);

    const test_util::ChildRun run = test_util::run_child(
        [&]() -> int {
            if (closed_fd >= 0) {
                close(closed_fd);
            }
            if (limit_memory && !built_with_sanitizer()) {
                // So that a huge allocation fails the same way on every
                // machine, whatever its overcommit policy.
                const rlim_t limit = rlim_t{4} << 30;
                const struct rlimit rl = {limit, limit};
                setrlimit(RLIMIT_AS, &rl);
            }
            execvpe(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data()); // a launcher may be named without a path
            std::perror("execvpe");
            _exit(127);
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kRunBound));
    Outcome outcome;
    outcome.out = run.out;
    outcome.err = run.err;
    outcome.status = run.status;
    outcome.timed_out = run.timed_out;
    // A Windows build writes CRLF line ends through its C runtime.
    if (under_windows()) {
        outcome.out = crlf_to_lf(outcome.out);
        outcome.err = crlf_to_lf(outcome.err);
    }
    return outcome;
}

std::string temp_trace_path(const char *name)
{
    return test_util::temp_path(std::string("trace-") + name + ".txt");
}

// ---- The test -------------------------------------------------------------------

struct TracedRun {
    Outcome outcome;
    Lines trace;
};

// One run of Sorvane with a trace.
TracedRun traced_run(const char *name, const std::vector<std::string> &args, std::vector<std::string> env,
                     bool limit_memory)
{
    const std::string trace_path = temp_trace_path(name);
    std::remove(trace_path.c_str());
    env.push_back("TYNC_SIM_TRACE=" + trace_path);
    TracedRun run;
    run.outcome = run_program(args, env, limit_memory);
    run.trace = test_util::read_lines(trace_path);
    std::remove(trace_path.c_str());
    return run;
}

// A row's environment: its TYNC_SIM, if any, and more.
std::vector<std::string> case_env(const Case &c, std::vector<std::string> more = {})
{
    if (c.sim != nullptr) {
        more.push_back(std::string("TYNC_SIM=") + c.sim);
    }
    return more;
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, PrintsExitsAndCallsAsExpected)
{
    const Case &c = GetParam();
    if (!c.bytes_verbatim && under_windows()) {
        GTEST_SKIP() << "a Windows command line is UTF-16: bytes that are not UTF-8 cannot reach the program unchanged";
    }
    const TracedRun run = traced_run(c.name, c.args, case_env(c), c.limit_memory);
    const Outcome &outcome = run.outcome;
    const Lines &trace = run.trace;

    ASSERT_FALSE(outcome.timed_out) << "the run did not end within " << kRunBound.count() << " s";
    EXPECT_EQ(outcome.out, kBanner + c.out);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);

    // Observer lines fall between the command that raised the event and the
    // shutdown, which delivers everything raised before it returns.
    int observer_calls = 0;
    bool after_raise = false;
    Lines calls;
    for (const std::string &line : trace) {
        if (is_observer_line(line)) {
            ++observer_calls;
            EXPECT_TRUE(after_raise) << "observer called before the event was raised";
        } else {
            calls.push_back(line);
            if (line.find("\"AcquisitionStart\" -> 0") != std::string::npos) {
                after_raise = true;
            }
            if (line == "shutdown") {
                after_raise = false;
            }
        }
    }
    EXPECT_EQ(observer_calls, c.observer_calls);
    EXPECT_EQ(calls, c.trace);
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEnd, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Checks, EndToEnd, testing::ValuesIn(checks_cases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// ---- Record and replay ------------------------------------------------------------
// Every row whose scenario is valid, recorded (TYNC_RECORD) and then replayed
// on the simulated cameras without its scenario: the replay prints, exits and
// traces as the recorded run did.

class RecordReplay : public testing::TestWithParam<Case> {};

const std::vector<Case> &recordable_cases()
{
    static const std::vector<Case> rows = [] {
        std::vector<Case> valid;
        for (const Case &c : cases()) {
            if (c.err.rfind("tync: TYNC_SIM: ", 0) != 0) {
                valid.push_back(c);
            }
        }
        return valid;
    }();
    return rows;
}

// The trace's call lines, and how many observer lines it has.
std::pair<Lines, int> calls_and_observers(const Lines &trace)
{
    std::pair<Lines, int> split;
    for (const std::string &line : trace) {
        if (is_observer_line(line)) {
            ++split.second;
        } else {
            split.first.push_back(line);
        }
    }
    return split;
}

std::string recording_path(const std::string &name)
{
    return test_util::temp_path("recording-" + name + ".txt");
}

// A recording written by hand, byte for byte.
bool write_recording(const std::string &path, const std::string &text)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

TEST_P(RecordReplay, ReplayedAsRecorded)
{
    const Case &c = GetParam();
    if (!c.bytes_verbatim && under_windows()) {
        GTEST_SKIP() << "a Windows command line is UTF-16: bytes that are not UTF-8 cannot reach the program unchanged";
    }
    const std::string recording = recording_path(c.name);
    std::remove(recording.c_str());
    const TracedRun recorded = traced_run(c.name, c.args, case_env(c, {"TYNC_RECORD=" + recording}), c.limit_memory);
    const TracedRun replayed = traced_run(c.name, c.args, {"TYNC_SIM=replay=" + recording}, c.limit_memory);
    std::remove(recording.c_str());

    ASSERT_FALSE(replayed.outcome.timed_out);
    EXPECT_EQ(recorded.outcome.out, kBanner + c.out) << "the recorded run";
    EXPECT_EQ(replayed.outcome.out, recorded.outcome.out);
    EXPECT_EQ(replayed.outcome.status, recorded.outcome.status);
    EXPECT_EQ(replayed.outcome.err, recorded.outcome.err);
    EXPECT_EQ(calls_and_observers(replayed.trace), calls_and_observers(recorded.trace));
}

INSTANTIATE_TEST_SUITE_P(Table, RecordReplay, testing::ValuesIn(recordable_cases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A client that makes another call than the recorded run, or one with
// another argument: the report names that call and what the recording holds.
TEST(Replay, ADivergingCallIsReportedByName)
{
    struct Row {
        const char *name;
        std::vector<std::string> replayed_args; // recorded with the argument SIM-0
        const char *diverging;                  // the call, as the report writes it
        const char *recorded;                   // what the recording holds instead
    };
    const Row rows[] = {
        {"AnotherArgument",
         {"SIM-7"},
         "open_camera \"SIM-7\" 1 ptr -> -1",
         "it holds open_camera \"SIM-0\" 1 ptr -> 0 (line 3) for this thread here; this call and every later one "
         "but tync_shutdown answer -1"},
        {"OneCallMore",
         {},
         "list_cameras null 0 ptr 80 -> -1",
         "it holds open_camera \"SIM-0\" 1 ptr -> 0 (line 3) for this thread here"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string recording = recording_path(row.name);
        std::remove(recording.c_str());
        const Outcome recorded = run_program({"SIM-0"}, {"TYNC_RECORD=" + recording}, false);
        const Outcome replayed = run_program(row.replayed_args, {"TYNC_SIM=replay=" + recording}, false);
        std::remove(recording.c_str());
        EXPECT_EQ(recorded.status, 0);
        EXPECT_EQ(replayed.status, 1);
        EXPECT_EQ(std::count(replayed.err.begin(), replayed.err.end(), '\n'), 1) << replayed.err;
        EXPECT_EQ(replayed.err.rfind(std::string("tync: TYNC-REPLAY-DIVERGED: ") + row.diverging +
                                         ": the replay went another way than its recording: " + row.recorded,
                                     0),
                  0u)
            << replayed.err;
    }
}

// A recording that cannot be read, or that lies about what a call wrote:
// the startup fails with the scenario's status before the client sees a byte
// of it, and one line names the line of the file that is wrong.
TEST(Replay, AMalformedRecordingIsRefusedWithItsLine)
{
    const std::string start = "tync-recording 2\ncall t1 startup null -> 0\n";
    const std::string registered =
        start + "call t1 open_camera \"SIM-0\" 1 ptr -> 0\nhandle \"SIM-0\"\n" +
        "call t1 register_feature_observer [\"SIM-0\"] \"EventAcquisitionStart\" ptr null -> 0\n";
    const struct {
        std::string text;
        const char *problem; // after "tync: TYNC_SIM: replay "PATH": "
    } rows[] = {
        {"", "line 1: the file is empty"},
        {"a trace, not a recording\n", "line 1: not a recording: the first line must be \"tync-recording 2\""},
        {"tync-recording 3\ncall t1 startup null -> 0\n",
         "line 1: format version 3; this library reads versions 1 to 2"},
        {start + "call t1 list_cameras null 0 ptr 80\n", "line 3: expected the call's status at its end"},
        {start + "call 1 shutdown\n", "line 3: expected the calling thread"},
        {start + "call t1 reboot -> 0\n", "line 3: expected one of the library's operations"},
        {start + "\n# a comment\nfound 1\n", "line 5: found follows only the line of a listing"},
        {start + "call t1 list_cameras ptr 1 ptr 80 -> 0\nfound 1\nentry \"SIM-0\" null\n",
         "line 5: expected five strings (or null) and the access bits"},
        {start + "call t1 open_camera \"X\" 1 ptr -> -3\nhandle \"X\"\n", "line 4: handle follows only"},
        {start + "observer t1 [\"SIM-0\"] \"EventAcquisitionStart\"\n",
         "line 3: expected the registering call (e.g. t1#4)"},
        {start + "call t1 open_camera \"a\\qb\" 1 ptr -> 0\nhandle \"a\"\n", nullptr}, // the call's text is not parsed
        // What a call wrote, checked against what it answered.
        {start + "call t1 list_cameras ptr 1 ptr 80 -> 0\nfound 1\ncall t1 open_camera \"X\" 1 ptr -> -3\n",
         "line 3: a listing that filled 1 records has as many entry lines; this one has 0"},
        {start + "call t1 list_cameras ptr 4 ptr 80 -> -9\nfound 9\nentry \"A\" null null null null 1\n",
         "line 3: a listing that filled 4 records has as many entry lines; this one has 1"},
        {start + "call t1 list_cameras null 0 ptr 80 -> 0\n",
         "line 3: a call that answered 0 with somewhere to store the count has a found line"},
        {start + "call t1 list_cameras null 0 ptr 80 -> -2\nfound 1\n",
         "line 4: found follows only a listing that answered 0 or -9"},
        {start + "call t1 open_camera \"SIM-0\" 1 ptr -> 0\ncall t1 shutdown\n",
         "line 3: an open that answered 0 with somewhere to store the handle has a handle line"},
        // Observer calls name a registration above them and their own place.
        {start + "observer t1#1 [\"SIM-0\"] \"EventAcquisitionStart\" after t1#1\n",
         "line 3: it names t1#1, which is no registration that answered 0 above it"},
        {registered + "observer t1#9 [\"SIM-0\"] \"EventAcquisitionStart\" after t1#3\n",
         "line 6: it names t1#9, which is no registration that answered 0 above it"},
        {registered + "observer t1#3 [\"SIM-0\"] \"EventAcquisitionStart\" after t1#2\n",
         "line 6: an observer call's place is the call line just above it, t1#3"},
        {registered + "observer t1#3 [\"SIM-0\"] \"EventAcquisitionStart\"\n",
         "line 6: expected the observer call's place"},
        {registered + "observer t1#3 [\"SIM-0\"] \"EventAcquisitionStart\" after t1#3 until t1#3\n",
         "line 6: expected until with the same thread's call it came during, or the call after it"},
        // An observer call is for the camera and the feature of its registration.
        {registered + "observer t1#3 [\"SIM-1\"] \"EventAcquisitionStart\" after t1#3\n",
         "line 6: it names t1#3, which registered its observer on [\"SIM-0\"] \"EventAcquisitionStart\", not on this "
         "line's camera"},
        {registered + "observer t1#3 [\"SIM-0\"] \"EventAcquisitionStop\" after t1#3\n",
         "line 6: it names t1#3, which registered its observer on [\"SIM-0\"] \"EventAcquisitionStart\", not on this "
         "line's feature"},
        {registered + "observer t1#3 [\"SIM-0\"] \"EventAcquisitionStart\\x1b[2J\\x0a\" after t1#3\n",
         "line 6: it names t1#3, which registered its observer on [\"SIM-0\"] \"EventAcquisitionStart\", not on this "
         "line's feature"},
        // What the library passed in place of the registration's is another feature.
        {registered + "observer t1#3 [\"SIM-0\"] \"EventAcquisitionStart\" with \"EventAcquisitionStart\" after t1#3\n",
         "line 6: expected with the feature the library passed in place of the registered one"},
        {registered + "observer t1#3 [\"SIM-0\"] \"EventAcquisitionStart\" with another camera after t1#3\n",
         "line 6: expected with the feature the library passed in place of the registered one"},
        // An unregistered call is of a registration that the library failed.
        {registered + "observer t1#3 [\"SIM-0\"] \"EventAcquisitionStart\" unregistered after t1#3\n",
         "line 6: it names t1#3, which is no registration that answered a failure of the library's above it"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        const std::string path = recording_path("malformed");
        ASSERT_TRUE(write_recording(path, row.text));
        const Outcome outcome = run_program({}, {"TYNC_SIM=replay=" + path}, false);
        std::remove(path.c_str());
        if (row.problem == nullptr) {
            EXPECT_EQ(outcome.err.find("TYNC_SIM"), std::string::npos) << outcome.err;
            continue;
        }
        EXPECT_EQ(outcome.out, kBanner + start_failed(TYNC_ERR_BAD_SCENARIO));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_EQ(outcome.err.rfind("tync: TYNC_SIM: replay \"" + path + "\": " + row.problem, 0), 0u) << outcome.err;
    }
}

// Only a regular file is played, and one of a bounded size: anything else is
// refused at the startup with one line that says why, and never waited on.
// Nor is the recording a replay plays ever recorded over.
TEST(Replay, OnlyARegularFileIsPlayedAndNeverWrittenOver)
{
    const std::string folder = test_util::temp_path("replay-folder");
    const std::string fifo = test_util::temp_path("replay-fifo");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string setting;
        std::string line;
        bool posix = true; // Wine shows no FIFO or device as such
    } rows[] = {
        {"TYNC_SIM=replay=/nonexistent/recording.txt",
         "tync: TYNC_SIM: replay \"/nonexistent/recording.txt\": cannot be read (No such file or directory)\n", false},
        {"TYNC_SIM=replay=" + folder, "tync: TYNC_SIM: replay \"" + folder + "\": is a folder, not a file\n", false},
        {"TYNC_SIM=replay=" + fifo, "tync: TYNC_SIM: replay \"" + fifo +
                                        "\": is not a regular file (a FIFO, a device or a socket), and only regular "
                                        "files are read\n"},
        {"TYNC_SIM=replay=/dev/zero", "tync: TYNC_SIM: replay \"/dev/zero\": is not a regular file (a FIFO, a device "
                                      "or a socket), and only regular files are read\n"},
        {"TYNC_NEXT=" + fifo, "tync: TYNC_NEXT \"" + fifo +
                                  "\": it is not a regular file (a FIFO, a device or a socket), and only regular "
                                  "files are read. Give the full path of a TynC library file.\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.setting);
        if (row.posix && under_windows()) {
            continue;
        }
        const Outcome outcome = run_program({}, {row.setting}, false);
        EXPECT_FALSE(outcome.timed_out);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, row.line);
    }
    rmdir(folder.c_str());
    std::remove(fifo.c_str());

    // Recording over the recording being replayed: refused, and it stays whole.
    const std::string recording = recording_path("replayed-and-recorded");
    std::remove(recording.c_str());
    ASSERT_EQ(run_program({}, {"TYNC_RECORD=" + recording}, false).status, 0);
    const std::string before = test_util::read_file(recording);
    const Outcome both = run_program({}, {"TYNC_SIM=replay=" + recording, "TYNC_RECORD=" + recording}, false);
    EXPECT_EQ(both.out, kBanner + start_failed(TYNC_ERR_BAD_SCENARIO));
    EXPECT_EQ(both.err, "tync: TYNC_RECORD \"" + recording +
                            "\": it names the recording that TYNC_SIM's replay= plays, which is never written over; "
                            "record to another file\n");
    EXPECT_EQ(test_util::read_file(recording), before);
    EXPECT_EQ(run_program({}, {"TYNC_SIM=replay=" + recording}, false).out, kBanner + kSuccess);
    std::remove(recording.c_str());
}

// A recording that cannot be written costs one warning, and the run goes on
// as it would without it.
TEST(Replay, ARecordingThatCannotBeWrittenLeavesTheRunAlone)
{
    const std::string folder = test_util::temp_path("recording-folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const Outcome outcome = run_program({}, {"TYNC_RECORD=" + folder}, false);
    rmdir(folder.c_str());
    EXPECT_EQ(outcome.out, kBanner + kSuccess);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(outcome.err.rfind("tync: TYNC_RECORD \"" + folder + "\": cannot open it", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find("; the recording ends here, at a whole line, and is not taken up again while "
                               "TYNC_RECORD names this file"),
              std::string::npos)
        << outcome.err;
}

// A recording made by the Windows build replays on the native one, and one
// made by the native build replays under Windows: the format is the same.
TEST(Replay, RecordingsCrossBetweenWindowsAndLinux)
{
    if (!under_windows()) {
        GTEST_SKIP() << "runs where the Windows build is under test, beside the native one";
    }
    for (const bool windows_records : {true, false}) {
        SCOPED_TRACE(windows_records ? "recorded under Windows" : "recorded natively");
        const std::string recording = recording_path("crossing");
        std::remove(recording.c_str());
        const Outcome recorded = run_program({}, {"TYNC_RECORD=" + recording}, false, -1, !windows_records);
        const Outcome replayed = run_program({}, {"TYNC_SIM=replay=" + recording}, false, -1, windows_records);
        std::remove(recording.c_str());
        EXPECT_EQ(recorded.out, kBanner + kSuccess);
        EXPECT_EQ(replayed.out, recorded.out);
        EXPECT_EQ(replayed.status, 0);
        EXPECT_EQ(replayed.err, "");
    }
}

// ---- Trace targets ------------------------------------------------------------
// Whatever TYNC_SIM_TRACE names, the run prints and exits as it would without
// a trace, within the bound: a target that cannot take the trace costs one
// warning on standard error, and the trace stops. Neither it nor
// TYNC_RECORD ever writes into a file in use: one loaded in the process (the
// layer itself, the library TYNC_NEXT names), the recording replay= plays,
// the recording TYNC_RECORD makes, or a file another process records into.
// Such a file is refused with one line, and stays as it was.

struct TraceTarget {
    const char *name;
    bool posix_only;     // a FIFO, /dev/full, a shared object, flock: nothing of the kind on Windows
    const char *warning; // what the one warning says, or null: no warning
    const char *variable = "TYNC_SIM_TRACE";
};

void PrintTo(const TraceTarget &t, std::ostream *os)
{
    *os << t.name;
}

const TraceTarget kTraceTargets[] = {
    {"RegularFile", false, nullptr},
    {"Directory", false, "cannot open it"},
    {"FifoWithoutReader", true, "cannot open it"},
    {"FifoWithReader", true, nullptr},
    {"DiskFull", true, "cannot write to it"},
    {"TheRecordingReplayed", false, "it is the recording that TYNC_SIM's replay= plays"},
    {"TheRecordingMade", false, "it is the file that TYNC_RECORD records into"},
    {"TheNextLibrary", true, "it is the library that TYNC_NEXT names"},
    {"TheNextLibraryRecordedInto", true, "it is the library that TYNC_NEXT names", "TYNC_RECORD"},
    {"TheLayerItself", true, "it is a file loaded in this process"},
    {"TheLayerItselfRecordedInto", true, "it is a file loaded in this process", "TYNC_RECORD"},
    {"ARecordingOfAnotherProcess", true, "another process is recording into it"},
    {"ARecordingOfAnotherProcessRecordedInto", true, "another process is writing into it", "TYNC_RECORD"},
};

class TraceTargets : public testing::TestWithParam<TraceTarget> {};

// A file in use, for the rows that name one: the environment that puts it
// in use, the run's expected output (the same run without the setting under
// test), and what the file must hold afterwards.
struct InUse {
    std::vector<std::string> env;
    std::string before;
    bool recording = false; // the file is the run's recording: it must replay
    int held = -1;          // a descriptor holding the file as another process's recording
};

InUse put_in_use(const std::string &name, const std::string &path)
{
    InUse use;
    const std::string copy_of_layer = "cp '" SORVANE_SIM_TYNC "' '" + path + "'";
    if (name == "TheRecordingReplayed") {
        EXPECT_EQ(run_program({}, {"TYNC_RECORD=" + path}, false).status, 0);
        use.env = {"TYNC_SIM=replay=" + path};
    } else if (name == "TheRecordingMade") {
        use.env = {"TYNC_RECORD=" + path};
        use.recording = true;
    } else if (name.rfind("TheNextLibrary", 0) == 0) {
        EXPECT_EQ(std::system(("cp '" SORVANE_ALT_TYNC "' '" + path + "'").c_str()), 0);
        use.env = {"TYNC_NEXT=" + path};
    } else if (name.rfind("TheLayerItself", 0) == 0) {
        // A copy of the library, preloaded: the one the program runs on.
        EXPECT_EQ(std::system(copy_of_layer.c_str()), 0);
        use.env = {"LD_PRELOAD=" + path};
    } else if (name.rfind("ARecordingOfAnotherProcess", 0) == 0) {
        // As a recording holds its file while it is open.
        EXPECT_EQ(std::system(("echo 'tync-recording 2' > '" + path + "'").c_str()), 0);
        use.held = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(flock(use.held, LOCK_EX | LOCK_NB), 0);
    }
    if (!use.env.empty()) {
        use.before = test_util::read_file(path);
    }
    return use;
}

TEST_P(TraceTargets, NeverDisturbTheRun)
{
    const TraceTarget &t = GetParam();
    if (t.posix_only && under_windows()) {
        GTEST_SKIP() << "no FIFOs, /dev/full, shared objects or flock under Windows";
    }
    const std::string name = t.name;
    std::string path = temp_trace_path(t.name);
    std::remove(path.c_str());
    int reader = -1;
    if (name == "Directory") {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (name.compare(0, 4, "Fifo") == 0) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        if (name == "FifoWithReader") {
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
    } else if (name == "DiskFull") {
        path = "/dev/full";
    }
    const InUse use = put_in_use(name, path);
    std::vector<std::string> env = use.env;
    env.push_back(std::string(t.variable) + "=" + path);

    const Outcome outcome = run_program({}, env, false);
    const Outcome without =
        use.env.empty() ? Outcome{kBanner + kSuccess, "", 0, false} : run_program({}, use.env, false);
    Lines trace;
    if (reader >= 0) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        close(reader);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            trace.push_back(line);
        }
    } else if (name == "RegularFile") {
        trace = test_util::read_lines(path);
    }
    if (use.held >= 0) {
        close(use.held);
    }
    const std::string after = use.env.empty() ? std::string() : test_util::read_file(path);
    const Outcome replayed = use.recording ? run_program({}, {"TYNC_SIM=replay=" + path}, false) : Outcome();
    if (path != "/dev/full") {
        std::remove(path.c_str()); // a file, an empty folder or a FIFO
    }

    ASSERT_FALSE(outcome.timed_out) << "the run did not end within " << kRunBound.count() << " s";
    EXPECT_EQ(outcome.out, without.out);
    EXPECT_EQ(outcome.status, without.status);
    if (t.warning == nullptr) {
        EXPECT_EQ(outcome.err, "");
        Lines calls;
        for (const std::string &line : trace) {
            if (!is_observer_line(line)) {
                calls.push_back(line);
            }
        }
        EXPECT_EQ(calls, kStart + kListOne + open("SIM-0", 0) + kAfterOpen);
        EXPECT_EQ(trace.size(), calls.size() + 1) << "one observer call";
    } else {
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_NE(outcome.err.find(std::string("tync: ") + t.variable + " \"" + path + "\": " + t.warning),
                  std::string::npos)
            << outcome.err;
    }
    if (use.recording) {
        EXPECT_EQ(replayed.out, outcome.out) << "the recording replays as recorded";
        EXPECT_EQ(replayed.err, "");
    } else if (!use.env.empty()) {
        EXPECT_EQ(after, use.before) << "the file in use is as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TraceTargets, testing::ValuesIn(kTraceTargets),
                         [](const testing::TestParamInfo<TraceTarget> &info) { return std::string(info.param.name); });

// ---- Closed standard streams ----------------------------------------------------
// A program may start with standard output or standard error closed. The
// trace file must then not take their descriptor: neither Sorvane's output
// nor the library's messages may end up in the trace.

struct ClosedStream {
    const char *name;
    int fd;
    const char *sim;
    int status;
    Lines trace;
};

void PrintTo(const ClosedStream &c, std::ostream *os)
{
    *os << c.name;
}

class ClosedStreams : public testing::TestWithParam<ClosedStream> {};

TEST_P(ClosedStreams, NeverReachTheTrace)
{
    const ClosedStream &c = GetParam();
    const char *launcher = std::getenv("SORVANE_LAUNCHER");
    if (launcher != nullptr && launcher[0] != '\0') {
        GTEST_SKIP() << "a launcher (valgrind, Wine) needs the standard streams itself";
    }
    const std::string path = temp_trace_path(c.name);
    std::remove(path.c_str());
    std::vector<std::string> env = {"TYNC_SIM_TRACE=" + path};
    if (c.sim != nullptr) {
        env.push_back(std::string("TYNC_SIM=") + c.sim);
    }
    const Outcome outcome = run_program({}, env, false, c.fd);
    const Lines trace = test_util::read_lines(path);
    std::remove(path.c_str());

    EXPECT_EQ(outcome.status, c.status);
    Lines calls;
    for (const std::string &line : trace) {
        if (!is_observer_line(line)) {
            calls.push_back(line);
        }
    }
    EXPECT_EQ(calls, c.trace);
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedStreams,
                         testing::Values(ClosedStream{"StandardOutput", 1, nullptr, 0,
                                                      kStart + kListOne + open("SIM-0", 0) + kAfterOpen},
                                         ClosedStream{"StandardError", 2, "cameras=lots", 1, {"startup null -> -90"}}),
                         [](const testing::TestParamInfo<ClosedStream> &info) { return std::string(info.param.name); });

// A trace path in scripts that no ANSI code page holds: a Windows build reads
// and opens it as a wide string.
TEST(TracePath, OutsideTheAnsiCodePageIsOpened)
{
    const std::string path = test_util::temp_path(u8"Журнал-日本.txt");
    std::remove(path.c_str());
    const Outcome outcome = run_program({}, {"TYNC_SIM_TRACE=" + path, "LC_ALL=C.UTF-8"}, false);
    const Lines trace = test_util::read_lines(path);
    std::remove(path.c_str());
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    ASSERT_FALSE(trace.empty()) << "no trace at the path";
    EXPECT_EQ(trace.front(), kStart.front());
}

// A recording at such a path is written, and replayed from it: a Windows
// build reads TYNC_SIM, and the path replay= names, as wide strings too.
TEST(RecordingPath, OutsideTheAnsiCodePageIsRecordedAndReplayed)
{
    const std::string path = test_util::temp_path(u8"Запись-日本.rec");
    std::remove(path.c_str());
    const Outcome recorded = run_program({}, {"TYNC_RECORD=" + path, "LC_ALL=C.UTF-8"}, false);
    const Outcome replayed = run_program({}, {"TYNC_SIM=replay=" + path, "LC_ALL=C.UTF-8"}, false);
    std::remove(path.c_str());
    EXPECT_EQ(recorded.err, "");
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.out, kBanner + kSuccess);
    EXPECT_EQ(replayed.status, 0);
}

// ---- In front of another TynC (TYNC_NEXT) -------------------------------------
// Through the layer, Sorvane prints and exits exactly as it does without it:
// in front of alt_tync (a TynC written apart from the simulated one) and in
// front of a copy of the simulated library in another folder. Failures
// injected in front of the next library read as the simulated library's own.

bool launched_elsewhere()
{
    const char *launcher = std::getenv("SORVANE_LAUNCHER");
    return under_windows() || (launcher != nullptr && std::strstr(launcher, "wine") != nullptr);
}

struct Transparent {
    const char *name;
    const char *sim_id; // the camera ID argument against the simulated cameras, or ""
    const char *alt_id; // the same against alt_tync's
    const char *sim;    // TYNC_SIM
};

void PrintTo(const Transparent &t, std::ostream *os)
{
    *os << t.name;
}

class Next : public testing::TestWithParam<Transparent> {};

std::vector<std::string> argument(const char *id)
{
    return id[0] == '\0' ? std::vector<std::string>() : std::vector<std::string>{id};
}

TEST_P(Next, ThroughTheLayerSorvanePrintsAsWithoutIt)
{
    const Transparent &t = GetParam();
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the Windows build's layer is checked under Wine on its own";
    }
    // A copy of the simulated library in a folder of its own.
    const std::string folder = test_util::temp_path("next");
    const std::string copy = folder + "/libTynC.so.1";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "' && cp '" SORVANE_SIM_TYNC "' '" + copy + "'").c_str()), 0);

    const std::string sim = std::string("TYNC_SIM=") + t.sim;
    const Outcome direct = run_program(argument(t.sim_id), {sim}, false);
    const Outcome copied = run_program(argument(t.sim_id), {sim, "TYNC_NEXT=" + copy}, false);
    const Outcome alt = run_program(argument(t.alt_id), {sim, "TYNC_NEXT=" SORVANE_ALT_TYNC}, false);
    std::system(("rm -rf '" + folder + "'").c_str());

    EXPECT_EQ(direct.err, "");
    for (const Outcome *layered : {&copied, &alt}) {
        EXPECT_EQ(layered->out, direct.out) << (layered == &alt ? "in front of alt_tync" : "in front of the copy");
        EXPECT_EQ(layered->status, direct.status);
        EXPECT_EQ(layered->err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Next,
    testing::Values(Transparent{"FirstCamera", "", "", ""}, Transparent{"CameraById", "SIM-0", "ALT-0", ""},
                    Transparent{"UnknownCamera", "X-9", "X-9", ""},
                    Transparent{"StartupFails", "", "", "fail.startup=-11"},
                    Transparent{"SecondListingFails", "", "", "fail.list_cameras.2=-22"},
                    Transparent{"OpenFails", "", "", "fail.open_camera=-13"},
                    Transparent{"NotificationFails", "", "", "fail.set_enum_feature.EventNotification=-11"},
                    Transparent{"RegistrationFails", "SIM-0", "ALT-0", "fail.register_feature_observer=-12"},
                    Transparent{"AcquisitionStartFails", "SIM-0", "ALT-0", "fail.run_command.AcquisitionStart=-12"},
                    Transparent{"ChecksAbort", "", "", "checks=abort"}),
    [](const testing::TestParamInfo<Transparent> &info) { return std::string(info.param.name); });

// A library that answers the second listing -9 with no more cameras found
// than the array holds: Sorvane takes it as the failure it is (only more
// cameras than fit make -9 a success), and the layer reports the library.
TEST(Next, SorvaneTakesAFalseMoreDataAsAFailure)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the Windows build's layer is checked under Wine on its own";
    }
    const Outcome run = run_program({}, {"TYNC_NEXT=" SORVANE_ALT_TYNC, "ALT_TYNC_BREAK=false_more_data"}, false);
    EXPECT_EQ(run.out, kBanner + "Error! Could not get a list of cameras or no cameras detected. Error code: -9\n"
                                 "Could not open camera or no camera available. Error code: -9\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tync: TYNC-LIB-BAD-LIST: list_cameras ptr 1 ptr 80 -> -9: the listing answered -9 with *found at "
              "1, no more than the array's capacity of 1. A fault of the library: report it to its maker. Use at "
              "most capacity entries, and skip those whose camera_id is null; take -9 as a failure unless *found "
              "is more than capacity, as Sorvane does.\n");
}

// A library that calls Sorvane's observer with arguments it never gave:
// the layer reports the library, never Sorvane, and nothing crashes. A call
// whose context is not the layer's reaches no observer, so Sorvane prints
// no event, and its event is then lost to Sorvane (TYNC-LIB-LOST-EVENT at
// the shutdown); one with a null or other feature, or a handle the library
// never stored, reaches it with the feature it registered. Under
// schedule=hold the call is held back first and made by the layer's own
// thread at the shutdown.
TEST(Next, SorvaneInFrontOfALibraryThatCallsItsObserverAmiss)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the Windows build's layer is checked under Wine on its own";
    }
    const struct {
        const char *way;      // ALT_TYNC_BREAK
        const char *schedule; // TYNC_SIM's schedule=, or ""
        const char *rule;     // or null: nothing reported
        bool event;           // Sorvane prints its event line
    } rows[] = {
        {"null_context", "", "TYNC-LIB-UNKNOWN-CONTEXT", false},
        {"foreign_context", "", "TYNC-LIB-UNKNOWN-CONTEXT", false},
        {"null_feature", "", "TYNC-LIB-WRONG-OBSERVER-ARGUMENT", true},
        {"null_feature", "hold", "TYNC-LIB-WRONG-OBSERVER-ARGUMENT", true},
        {"other_feature", "", "TYNC-LIB-WRONG-OBSERVER-ARGUMENT", true},
        {"foreign_handle", "", "TYNC-LIB-WRONG-OBSERVER-ARGUMENT", true},
        // A library whose own thread calls in while it starts or stops is
        // answered at once, and Sorvane runs as against a correct one.
        {"startup_thread_calls", "", nullptr, true},
        {"shutdown_thread_calls", "", nullptr, true},
        // So is one that calls in, with its own handle, from inside a
        // command or from its event thread: its own call, passed down.
        {"command_calls_back", "", nullptr, true},
        {"calls_back_from_events", "", nullptr, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.way) + " " + row.schedule);
        std::vector<std::string> env = {"TYNC_NEXT=" SORVANE_ALT_TYNC, std::string("ALT_TYNC_BREAK=") + row.way};
        if (row.schedule[0] != '\0') {
            env.push_back(std::string("TYNC_SIM=schedule=") + row.schedule);
        }
        const Outcome run = run_program({}, env, false);
        std::string expected = kBanner;
        expected += kActivate;
        expected += kRegister;
        expected += kAcquire;
        expected += row.event ? kEvent : "";
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.status, 0);
        // One report of the library's rule for Sorvane's one event, and one
        // of the event lost where the call was dropped; each the library's.
        std::string reported;
        for (std::size_t at = 0; at < run.err.size();) {
            const std::size_t end = std::min(run.err.find('\n', at), run.err.size());
            const std::string line = run.err.substr(at, end - at);
            const std::string id = line.rfind("tync: ", 0) == 0 ? line.substr(6, line.find(": ", 6) - 6) : line;
            reported += (reported.empty() ? "" : " ") + id;
            EXPECT_NE(line.find(". A fault of the library: report it to its maker. "), std::string::npos) << line;
            at = end + 1;
        }
        if (row.rule == nullptr) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(reported, std::string(row.rule) + (row.event ? "" : " TYNC-LIB-LOST-EVENT")) << run.err;
        EXPECT_EQ(run.err.rfind("tync: " + std::string(row.rule) + ": observer ", 0), 0u) << run.err;
    }
}

// A run recorded through the layer in front of alt_tync replays on the
// simulated cameras: the program prints the same.
TEST(Replay, ARunRecordedInFrontOfAnotherLibraryPlaysOnTheSimulatedCameras)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the Windows build's layer is checked under Wine on its own";
    }
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"ALT-0"}}) {
        const std::string recording = recording_path("alt_tync");
        std::remove(recording.c_str());
        const Outcome recorded = run_program(args, {"TYNC_NEXT=" SORVANE_ALT_TYNC, "TYNC_RECORD=" + recording}, false);
        const Outcome replayed = run_program(args, {"TYNC_SIM=replay=" + recording}, false);
        std::remove(recording.c_str());
        EXPECT_EQ(recorded.out, kBanner + kSuccess);
        EXPECT_EQ(replayed.out, recorded.out);
        EXPECT_EQ(replayed.status, 0);
        EXPECT_EQ(replayed.err, "");
    }
}

// A run recorded in front of a library that calls an observer amiss: with
// another feature or handle than it registered (Sorvane), or after it
// failed the registration (a client that goes on without its observer).
// The recording says what the library did, and the replay does it again,
// so that the layer reports the library as the run did (the same lines, but
// for a handle's address) and the client prints the same.
TEST(Replay, ALibrarysObserverCallAmissIsReportedAgain)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the Windows build's layer is checked under Wine on its own";
    }
    const auto addresses_out = [](std::string text) {
        for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 1)) {
            const std::size_t end = text.find_first_not_of("0123456789abcdef", at + 2);
            text.replace(at, end - at, "ADDRESS");
        }
        return text;
    };
    const struct {
        const char *way; // ALT_TYNC_BREAK
        const char *rule;
        const char *client; // order_client's mode, or null: Sorvane
    } rows[] = {
        {"null_feature", "TYNC-LIB-WRONG-OBSERVER-ARGUMENT", nullptr},
        {"other_feature", "TYNC-LIB-WRONG-OBSERVER-ARGUMENT", nullptr},
        {"foreign_handle", "TYNC-LIB-WRONG-OBSERVER-ARGUMENT", nullptr},
        {"observer_after_failure", "TYNC-LIB-OBSERVER-NOT-REGISTERED", "optional"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.way);
        const std::string recording = recording_path(row.way);
        std::remove(recording.c_str());
        const std::vector<std::string> args =
            row.client != nullptr ? std::vector<std::string>{row.client} : std::vector<std::string>{};
        const char *program = row.client != nullptr ? SORVANE_ORDER_CLIENT : nullptr;
        const Outcome recorded = run_program(
            args, {"TYNC_NEXT=" SORVANE_ALT_TYNC, std::string("ALT_TYNC_BREAK=") + row.way, "TYNC_RECORD=" + recording},
            false, -1, false, program);
        const Outcome replayed = run_program(args, {"TYNC_SIM=replay=" + recording}, false, -1, false, program);
        std::remove(recording.c_str());
        EXPECT_EQ(recorded.err.rfind("tync: " + std::string(row.rule) + ": observer ", 0), 0u) << recorded.err;
        EXPECT_EQ(addresses_out(replayed.err), addresses_out(recorded.err));
        EXPECT_EQ(replayed.out, recorded.out);
        EXPECT_EQ(replayed.status, recorded.status);
    }
}

// A recording to a FIFO whose reader keeps up, of a listing far larger than
// the pipe holds: nothing is lost and the client never waits on the reader.
TEST(Replay, ARecordingToAFifoKeepsUpWithItsReader)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "POSIX FIFOs";
    }
    const std::string fifo = test_util::temp_path("recording-fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A writer of the test's own, so that reads wait for data instead of
    // finding the end of the file before the program has opened it.
    const int holder = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(holder, 0);
    fcntl(reader, F_SETFL, 0);
    std::string received;
    std::thread reading([&] {
        char buffer[65536];
        for (ssize_t n = 0; (n = read(reader, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
            received.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
        }
    });
    const Outcome run = run_program({}, {"TYNC_SIM=cameras=100000", "TYNC_RECORD=" + fifo}, false);
    close(holder); // the program has ended too: the reader comes to the end
    reading.join();
    close(reader);
    std::remove(fifo.c_str());
    EXPECT_EQ(run.out, kBanner + kSuccess);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 16 + 99999) << received.substr(0, 200);
    EXPECT_NE(received.find("\ncall t1 shutdown\n"), std::string::npos);
    EXPECT_EQ(received.back(), '\n'); // whole lines only
}

// Camera IDs come from the library, or from a recording: one that holds a
// line feed, or is 20,000 bytes long, is written escaped and cut in every
// trace line and report, which stay whole and under 4,096 bytes; the
// recording and the replay keep it whole.
TEST(Replay, CameraIdsStayEscapedAndBoundedInTheTrace)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the native build's recording is edited here";
    }
    const std::string recording = recording_path("odd-ids");
    std::remove(recording.c_str());
    ASSERT_EQ(run_program({}, {"TYNC_RECORD=" + recording}, false).status, 0);
    const std::string plain = test_util::read_file(recording);
    for (const std::string &id : {std::string("A\\x0amisuse TYNC-FORGED: a forged report"), std::string(20000, 'X')}) {
        SCOPED_TRACE(id.substr(0, 40));
        std::string text = plain;
        for (std::size_t at = text.find("SIM-0"); at != std::string::npos; at = text.find("SIM-0", at + id.size())) {
            text.replace(at, 5, id);
        }
        ASSERT_TRUE(write_recording(recording, text));
        const TracedRun run = traced_run("odd-ids", {}, {"TYNC_SIM=replay=" + recording}, false);
        EXPECT_EQ(run.outcome.out, kBanner + kSuccess);
        EXPECT_EQ(run.outcome.err, "");
        ASSERT_FALSE(run.trace.empty());
        for (const std::string &line : run.trace) {
            EXPECT_LT(line.size(), 4096u);
            EXPECT_EQ(line.rfind("misuse", 0), std::string::npos) << line;
        }
    }
    std::remove(recording.c_str());
}

// Sorvane does not wait for its event: under hold, eager and 20 seeds (one
// under valgrind or Wine), it prints what it always prints, the event line
// last.
TEST(Schedule, SorvanePassesEverySchedule)
{
    const int seeds = std::getenv("SORVANE_LAUNCHER") != nullptr ? 1 : 20; // valgrind, Wine: one seed
    std::vector<std::string> schedules = {"hold", "eager"};
    for (int seed = 1; seed <= seeds; ++seed) {
        schedules.push_back("seed:" + std::to_string(seed));
    }
    for (const std::string &schedule : schedules) {
        SCOPED_TRACE(schedule);
        const TracedRun run = traced_run("schedule", {}, {"TYNC_SIM=schedule=" + schedule}, false);
        EXPECT_EQ(run.outcome.out, kBanner + kSuccess);
        EXPECT_EQ(run.outcome.status, 0);
        EXPECT_EQ(run.outcome.err, "");
        ASSERT_GE(run.trace.size(), 2u);
        EXPECT_EQ(run.trace[1], "schedule " + schedule);
    }
}

// In front of another library the layer holds that library's observer calls
// back to the points a schedule chooses: under hold, a library that calls
// observers during the command still has the client see its event only at
// the shutdown; and Sorvane passes every schedule there too.
TEST(Schedule, HoldsTheObserverCallsOfTheNextLibrary)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the Windows build's layer is checked under Wine on its own";
    }
    for (const char *delivery : {"during", ""}) {
        SCOPED_TRACE(delivery);
        const std::vector<std::string> env = {"TYNC_NEXT=" SORVANE_ALT_TYNC,
                                              std::string("ALT_TYNC_DELIVERY=") + delivery, "TYNC_SIM=schedule=hold"};
        const Outcome held = run_program({}, env, false, -1, true, SORVANE_ORDER_CLIENT);
        EXPECT_EQ(held.out, "event before the stop: no\nevent by the shutdown: yes\n");
        EXPECT_EQ(held.err, "");
    }
    const int seeds = std::getenv("SORVANE_LAUNCHER") != nullptr ? 1 : 20;
    for (int seed = 0; seed <= seeds; ++seed) {
        const std::string schedule = seed == 0 ? "eager" : "seed:" + std::to_string(seed);
        SCOPED_TRACE(schedule);
        const Outcome run = run_program({}, {"TYNC_NEXT=" SORVANE_ALT_TYNC, "TYNC_SIM=schedule=" + schedule}, false);
        EXPECT_EQ(run.out, kBanner + kSuccess);
        EXPECT_EQ(run.err, "");
    }
}

// An observer call of another library does not say which thread's command
// caused it: in front of one, the point during the other threads' k-th
// call is the held calls' point after k more calls, as the raising
// thread's k-th call is.
TEST(Schedule, TheOtherThreadsCallsAreLaterCallsInFrontOfTheNextLibrary)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the Windows build's layer is checked under Wine on its own";
    }
    const struct {
        const char *points;
        const char *note;
    } rows[] = {
        {"other1", "schedule EventAcquisitionStart after 1 more call"},
        {"other2", "schedule EventAcquisitionStart after 2 more calls"},
        {"other3", "schedule EventAcquisitionStart after 3 more calls"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.points);
        const TracedRun run =
            traced_run("other_next", {},
                       {"TYNC_NEXT=" SORVANE_ALT_TYNC, std::string("TYNC_SIM=schedule=points:") + row.points}, false);
        EXPECT_EQ(run.outcome.out, kBanner + kSuccess);
        EXPECT_EQ(run.outcome.err, "");
        EXPECT_NE(std::find(run.trace.begin(), run.trace.end(), row.note), run.trace.end());
    }
}

// An event that a library delivered during the command that raised it, or
// only at the shutdown, is replayed at that place: a client that reads what
// its observer set right after AcquisitionStop reads in every replay what it
// read in the run recorded, and Sorvane prints what it printed.
TEST(Replay, AnEventIsReplayedWhereTheRecordedRunSawIt)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the Windows build's layer is checked under Wine on its own";
    }
    const int replays = std::getenv("SORVANE_LAUNCHER") != nullptr ? 1 : 20; // valgrind: once is enough
    const struct {
        const char *delivery; // ALT_TYNC_DELIVERY
        const char *seen;     // what the client reads
    } rows[] = {
        {"during", "event before the stop: yes\nevent by the shutdown: yes\n"},
        {"at_shutdown", "event before the stop: no\nevent by the shutdown: yes\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.delivery);
        const std::string recording = recording_path(std::string("order-") + row.delivery);
        const std::vector<std::string> library = {"TYNC_NEXT=" SORVANE_ALT_TYNC,
                                                  std::string("ALT_TYNC_DELIVERY=") + row.delivery};
        std::vector<std::string> recording_env = library;
        recording_env.push_back("TYNC_RECORD=" + recording);
        const Outcome recorded = run_program({}, recording_env, false, -1, true, SORVANE_ORDER_CLIENT);
        ASSERT_EQ(recorded.out, row.seen);
        for (int i = 0; i < replays; ++i) {
            const Outcome replayed =
                run_program({}, {"TYNC_SIM=replay=" + recording}, false, -1, true, SORVANE_ORDER_CLIENT);
            ASSERT_EQ(replayed.out, recorded.out) << "replay " << i + 1;
            ASSERT_EQ(replayed.err, "");
        }
        for (int i = 0; i < replays; ++i) {
            recording_env.back() = "TYNC_RECORD=" + recording;
            const Outcome sorvane = run_program({}, recording_env, false);
            const Outcome replayed = run_program({}, {"TYNC_SIM=replay=" + recording}, false);
            ASSERT_EQ(replayed.out, sorvane.out) << "Sorvane, recording " << i + 1;
            ASSERT_EQ(replayed.err, "");
        }
        std::remove(recording.c_str());
    }
}

// Each recorded observer call is made to the registration it was recorded
// for, whichever thread of the replay plays the thread that registered: with
// a thread of its own in each of two sessions, and with three threads making
// the same calls, under the schedules that place the events at the command
// and at the shutdown. The client prints what each of its observers saw.
TEST(Replay, EachObserverCallReachesItsRegistration)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the Windows build's layer is checked under Wine on its own";
    }
    const std::string two_sessions = "session 1: 1 events\nsession 2: 1 events\n";
    const std::string three_threads = "thread 1: 1 events\nthread 2: 1 events\nthread 3: 1 events\n";
    const struct {
        const char *name;
        const char *mode; // the client's argument
        const char *schedule;
        const std::string &seen;
    } rows[] = {
        {"TwoSessions", "sessions", "", two_sessions},
        {"TwoSessionsEager", "sessions", "schedule=eager", two_sessions},
        {"TwoSessionsHeld", "sessions", "schedule=hold", two_sessions},
        {"ThreeThreads", "threads", "", three_threads},
        {"ThreeThreadsEager", "threads", "schedule=eager", three_threads},
        {"ThreeThreadsHeld", "threads", "schedule=hold", three_threads},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string recording = recording_path(row.name);
        std::remove(recording.c_str());
        std::vector<std::string> recording_env = {"TYNC_RECORD=" + recording};
        if (row.schedule[0] != '\0') {
            recording_env.push_back(std::string("TYNC_SIM=") + row.schedule);
        }
        const Outcome recorded = run_program({row.mode}, recording_env, false, -1, true, SORVANE_ORDER_CLIENT);
        ASSERT_EQ(recorded.out, row.seen);
        ASSERT_EQ(recorded.err, "");
        const Outcome replayed =
            run_program({row.mode}, {"TYNC_SIM=replay=" + recording}, false, -1, true, SORVANE_ORDER_CLIENT);
        std::remove(recording.c_str());
        EXPECT_EQ(replayed.out, recorded.out);
        EXPECT_EQ(replayed.err, "");
        EXPECT_EQ(replayed.status, 0);
    }
}

// A listing recorded in front of a library that broke its side of the
// contract: the replay checks the records it plays as the run checked the
// library's, and reports what the run reported.
TEST(Replay, ALibrarysBadListingIsReportedAgain)
{
    const std::string listed = "tync-recording 2\ncall t1 startup null -> 0\ncall t1 list_cameras null 0 ptr 80 -> 0\n"
                               "found 1\ncall t1 list_cameras ptr 1 ptr 80 -> 0\n";
    const std::string then =
        "call t1 open_camera null 1 ptr -> -5\ncall t1 run_command null \"AcquisitionStop\" -> -4\n"
        "call t1 shutdown\n";
    const struct {
        const char *name;
        std::string text;
        const char *problem; // after "tync: TYNC-LIB-BAD-LIST: list_cameras ptr 1 ptr 80 -> 0: "
    } rows[] = {
        {"NullCameraId", listed + "found 1\nentry null \"ALT-0\" \"ALT camera\" \"0\" \"ALT-IF\" 1\n" + then,
         "the listing filled an entry whose camera_id is null."},
        {"MoreFoundThanFit", listed + "found 2\nentry null \"ALT-0\" \"ALT camera\" \"0\" \"ALT-IF\" 1\n" + then,
         "the listing answered 0 with 2 cameras found, more than the 1 the array holds, for which the contract gives "
         "-9."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = recording_path(row.name);
        ASSERT_TRUE(write_recording(path, row.text));
        const Outcome replayed = run_program({}, {"TYNC_SIM=replay=" + path}, false);
        std::remove(path.c_str());
        EXPECT_EQ(replayed.err.rfind(
                      std::string("tync: TYNC-LIB-BAD-LIST: list_cameras ptr 1 ptr 80 -> 0: ") + row.problem, 0),
                  0u)
            << replayed.err;
        EXPECT_EQ(replayed.err.find("TYNC-REPLAY-DIVERGED"), std::string::npos) << replayed.err;
    }
}

// An observer call the replay cannot make, recorded for the registration of
// an earlier session (the recording edited so): the shutdown of its session
// reports the divergence with its line, and does not blame the library for
// the event the replay left undelivered.
TEST(Replay, AnObserverCallItCannotMakeIsItsDivergence)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "the Windows build's layer is checked under Wine on its own";
    }
    const std::string recording = recording_path("unmade-observer-call");
    std::remove(recording.c_str());
    ASSERT_EQ(run_program({"sessions"}, {"TYNC_RECORD=" + recording}, false, -1, true, SORVANE_ORDER_CLIENT).err, "");
    const Lines lines = test_util::read_lines(recording);
    std::string edited;
    std::size_t line = 0; // the line moved, from 1
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool moved = lines[i].rfind("observer t3#4 ", 0) == 0;
        edited += (moved ? "observer t2#4 " + lines[i].substr(14) : lines[i]) + "\n";
        line = moved ? i + 1 : line;
    }
    ASSERT_NE(line, 0u) << edited;
    ASSERT_TRUE(write_recording(recording, edited));
    const Outcome replayed =
        run_program({"sessions"}, {"TYNC_SIM=replay=" + recording}, false, -1, true, SORVANE_ORDER_CLIENT);
    std::remove(recording.c_str());
    EXPECT_EQ(replayed.out, "session 1: 1 events\nsession 2: 0 events\n");
    EXPECT_EQ(std::count(replayed.err.begin(), replayed.err.end(), '\n'), 1) << replayed.err;
    EXPECT_EQ(replayed.err.rfind("tync: TYNC-REPLAY-DIVERGED: shutdown: the replay went another way than its "
                                 "recording: the session ended without observer t2#4 on EventAcquisitionStart (line " +
                                     std::to_string(line) + "), whose place the replay had reached. ",
                                 0),
              0u)
        << replayed.err;
}

// What TYNC_NEXT may not name: tync_startup fails with -91 and one line says
// which, and how to fix it.
TEST(NextRefused, WithOneLineSayingWhy)
{
    if (launched_elsewhere()) {
        GTEST_SKIP() << "POSIX paths";
    }
    const std::string text_file = test_util::temp_path("not-a-library.so");
    std::FILE *file = std::fopen(text_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("not a library\n", file);
    std::fclose(file);
    // A library every process here has loaded, which has no TynC operation:
    // libm, found by its name (the address of one of its functions could
    // lead to a sanitizer's wrapper in the executable instead).
    void *libm = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libm, nullptr);
    const link_map *libm_map = nullptr;
    ASSERT_EQ(dlinfo(libm, RTLD_DI_LINKMAP, &libm_map), 0);
    const std::string libm_path = libm_map->l_name;
    dlclose(libm);
    const std::pair<std::string, const char *> rows[] = {
        {"libTynC.so.1", "it is not an absolute path"},     {"/nonexistent/libTynC.so.1", "there is no such file"},
        {text_file, "it does not load as a library"},       {libm_path, "it lacks the operation tync_startup"},
        {SORVANE_SIM_TYNC, "it names this library itself"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first);
        const Outcome outcome = run_program({}, {"TYNC_NEXT=" + row.first}, false);
        EXPECT_EQ(outcome.out, kBanner + start_failed(TYNC_ERR_BAD_NEXT));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_EQ(outcome.err.rfind("tync: TYNC_NEXT \"" + row.first + "\": " + row.second, 0), 0u) << outcome.err;
    }
    std::remove(text_file.c_str());
}

} // namespace
