// The layer's settings, read from the environment: TYNC_SIM (the scenario:
// the checks, the injected failures and the simulated cameras),
// TYNC_SIM_TRACE (the trace) and TYNC_NEXT (the library to stand in front
// of).
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cameras/simulated_cameras.h"
#include "layer/layer.h"
#include "recording/replay.h"
#include "tync_sim.h"

namespace tync_sim {

namespace {

// getenv is safe as long as nothing changes the environment while the
// library reads it, and the library reads it only when a session starts (or
// at the first call, when that comes before any startup): moments the client
// controls.
const char *environment(const char *name)
{
    return std::getenv(name); // NOLINT(concurrency-mt-unsafe): see above
}

// Opens the trace and the reports' file, and tells the recorder what its
// file must not be: no output writes into a file that another setting reads
// (the recording replay= plays, the library TYNC_NEXT names) or that another
// output writes. Where two name one file, the recording keeps it, and the
// trace keeps it from the reports.
void open_outputs(const Scenario &scenario, Trace *trace, Trace *reports, Recorder *recorder) noexcept
{
    static const char kReports[] = "the file that TYNC_SIM's reports= writes into";
    static const char kTrace[] = "the file that TYNC_SIM_TRACE traces into";
    std::vector<OtherFile> read;
    std::vector<OtherFile> for_trace;
    std::vector<OtherFile> for_reports;
    std::vector<OtherFile> for_recording;
    try {
        std::string path;
        if (!scenario.replay.empty()) {
            read.push_back(
                OtherFile{scenario.replay, file_id(scenario.replay), "the recording that TYNC_SIM's replay= plays"});
        }
        if (environment_utf8("TYNC_NEXT", &path) && !path.empty()) {
            read.push_back(OtherFile{path, file_id(path), "the library that TYNC_NEXT names"});
        }
        for_trace = read;
        static const char kRecording[] = "the file that TYNC_RECORD records into";
        if (output_path_named_by("TYNC_RECORD", &path) && !path.empty()) {
            for_trace.push_back(OtherFile{path, file_id(path), kRecording});
        }
        for_trace.push_back(OtherFile{std::string(), recorder->file(), kRecording});
        for_reports = for_trace;
    } catch (const std::bad_alloc &) {
        // Without the names: a file loaded in the process is still refused.
    }
    trace->open_named_by("TYNC_SIM_TRACE", std::move(for_trace));
    try {
        std::string path;
        if (output_path_named_by("TYNC_SIM_TRACE", &path) && !path.empty()) {
            for_reports.push_back(OtherFile{path, file_id(path), kTrace});
        }
        for_reports.push_back(OtherFile{std::string(), trace->file(), kTrace});
    } catch (const std::bad_alloc &) {
        // As above.
    }
    reports->open_path("TYNC_SIM reports=", scenario.reports, std::move(for_reports));
    try {
        for_recording = std::move(read);
        for_recording.push_back(OtherFile{std::string(), trace->file(), kTrace});
        for_recording.push_back(OtherFile{std::string(), reports->file(), kReports});
    } catch (const std::bad_alloc &) {
        for_recording.clear();
    }
    recorder->guard(std::move(for_recording));
}

} // namespace

// Each tync_startup reads TYNC_SIM_TRACE (opening the trace) and TYNC_SIM for
// its session, and the session's settings hold until the next startup.
// Returns false when TYNC_SIM is malformed, or names simulated cameras beside
// TYNC_NEXT, naming the bad item; the checks are then the default ones, and
// the startup fails.
bool Layer::read_settings(Scenario *scenario, std::string *bad_item, std::string *reason)
{
    settings_read_ = true;
    *scenario = default_scenario();
    const char *next = environment("TYNC_NEXT");
    acting_as_next_ = behind_layer_.load();
    if (acting_as_next_) {
        // The copy in front traces and checks; this one only simulates.
        trace_.close();
        reports_.close();
        CheckSettings off;
        off.action = CheckAction::off;
        checker_.configure(off);
        return true;
    }
    // As UTF-8 wherever the environment is wider: replay= names a file.
    std::string text;
    bool good = !environment_utf8("TYNC_SIM", &text) || parse_scenario(text, scenario, bad_item, reason);
    open_outputs(*scenario, &trace_, &reports_, &recorder_);
    checker_.write_reports_to(&reports_);
    if (good && next != nullptr && next[0] != '\0' && !scenario->camera_item.empty()) {
        *bad_item = scenario->camera_item;
        *reason = "it describes the simulated cameras, and TYNC_NEXT puts another library's cameras in their place";
        good = false;
    }
    checker_.configure(good ? scenario->checks : default_scenario().checks);
    return good;
}

// Calls made before the first startup read the settings here, once.
void Layer::read_settings_before_first_startup()
{
    if (!settings_read_) {
        Scenario scenario;
        std::string bad_item;
        std::string reason;
        read_settings(&scenario, &bad_item, &reason);
    }
}

// Points the dispatch at the simulated cameras playing the recording that
// replay= names, at the library TYNC_NEXT names (loaded at the first startup),
// or at the simulated cameras with the scenario's settings. Returns 0, or
// TYNC_ERR_BAD_SCENARIO or TYNC_ERR_BAD_NEXT after a line on standard error.
std::int32_t Layer::choose_next(const Scenario &scenario, const Call &call)
{
    if (below_ != nullptr) {
        return TYNC_OK; // the layer was made over a library of its own
    }
    const char *next = environment("TYNC_NEXT");
    // Read once per process: a library loaded for one session may still
    // call the observers registered through it in a later one (a faulty one
    // does), so its registrations are kept, and nothing else may take its
    // place.
    const std::string named = next != nullptr ? next : "";
    if (!next_read_) {
        next_named_ = named;
        next_read_ = true;
    } else if (named != next_named_ && !acting_as_next_) {
        try {
            std::string message = "tync: TYNC_NEXT ";
            if (named.empty()) {
                message += "(unset)";
            } else {
                append_quoted(&message, named.c_str());
            }
            message += ": it differs from what it was at this process's first tync_startup, ";
            if (next_named_.empty()) {
                message += "unset";
            } else {
                append_quoted(&message, next_named_.c_str());
            }
            write_error_line(message + ". Keep TYNC_NEXT the same for the whole process.\n");
        } catch (const std::bad_alloc &) {
            static const char kShort[] = "tync: TYNC_NEXT changed within the process; keep it the same\n";
            write_error_line(kShort, sizeof kShort - 1);
        }
        return finish(call, TYNC_ERR_BAD_NEXT);
    }
    next = next_named_.empty() ? nullptr : next_named_.c_str();
    current_->replay.set(nullptr);
    if (replayed_ != nullptr) {
        replayed_->deactivate();
    }
    if (!scenario.replay.empty()) {
        std::string problem;
        if (replayed_ == nullptr) {
            replayed_ = std::make_unique<replay::Replay>(); // throws std::bad_alloc, as reading the recording does
        }
        if (!replayed_->load(scenario.replay, &problem)) {
            try {
                std::string message = "tync: TYNC_SIM: replay ";
                append_quoted(&message, scenario.replay.c_str());
                write_error_line(message + ": " + problem + "\n");
            } catch (const std::bad_alloc &) {
                static const char kShort[] = "tync: TYNC_SIM: the recording to replay cannot be read\n";
                write_error_line(kShort, sizeof kShort - 1);
            }
            return finish(call, TYNC_ERR_BAD_SCENARIO);
        }
        go_down_to(replayed_.get());
        current_->replay.set(replayed_.get());
        return TYNC_OK;
    }
    if (acting_as_next_ || next == nullptr || next[0] == '\0') {
        CameraSettings camera = scenario.camera;
        const std::uint32_t budget_ms = scenario.checks.observer_budget_ms;
        camera.eager_bound = std::chrono::milliseconds(budget_ms != 0 ? budget_ms / 2 : 500);
        cameras_.configure(camera);
        go_down_to(&cameras_);
        return TYNC_OK;
    }
    std::string problem;
    if (!loaded_.load(next, &problem)) {
        try {
            std::string message = "tync: TYNC_NEXT ";
            append_quoted(&message, next);
            write_error_line(message + ": " + problem + ".\n");
        } catch (const std::bad_alloc &) {
            static const char kShort[] = "tync: TYNC_NEXT: the library it names cannot be used\n";
            write_error_line(kShort, sizeof kShort - 1);
        }
        return finish(call, TYNC_ERR_BAD_NEXT);
    }
    go_down_to(&functions_below_);
    return TYNC_OK;
}

} // namespace tync_sim
