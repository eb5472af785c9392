#include "layer/parts/library_answers.h"

#include <string>

#include "layer/layer.h"

namespace tync_sim {

void LibraryAnswers::report_undocumented(Layer &layer, Operation operation, const Call &call,
                                         std::int32_t status) noexcept
{
    layer.checker_.report(
        Rule::lib_undocumented_status,
        [&] {
            return Finding{call.str() + arrow(status), "the library answered " + std::to_string(status) +
                                                           ", which tync.h does not list for " + "tync_" +
                                                           operation_name(operation)};
        },
        &layer.trace_);
}

// An injected -9 behaves as the status does by contract, so that a client's
// path for it can run: it went down, and the listing answers -9 with more
// cameras found than the array holds, the array filled completely (but
// where no -9 can be true, below).
void LibraryAnswers::after_down(Layer &layer, InFlight<Operation::list_cameras> &call)
{
    const auto &a = call.args;
    std::int32_t status =
        call.more_data ? call.status : check_status(layer, Operation::list_cameras, call.call, call.status);
    Outcome &outcome = call.outcome;
    if (call.more_data && (status == TYNC_OK || status == TYNC_ERR_MORE_DATA) && a.cameras != nullptr &&
        a.found != nullptr && *a.found >= a.capacity) {
        // With a null array, or fewer cameras than the array holds, no -9
        // can be true: the listing's own answer stands.
        status = TYNC_ERR_MORE_DATA;
        *a.found = *a.found > a.capacity ? *a.found : a.capacity == UINT32_MAX ? UINT32_MAX : a.capacity + 1;
        outcome.injected = true;
    }
    const bool checked = !layer.passing_through();
    if (checked && status == TYNC_OK && a.cameras != nullptr && a.found != nullptr) {
        // The simulated cameras make every ID before they write a record:
        // the walk over the entries is spent only on a loaded library, and
        // on a replay, whose records are the ones that library wrote.
        check_list(layer, call.call, a.cameras, a.capacity, *a.found, !layer.built_in_ || layer.current_->replay.on());
    }
    if (checked && status == TYNC_ERR_MORE_DATA && !outcome.injected && a.found != nullptr &&
        (a.cameras == nullptr || *a.found <= a.capacity)) {
        report_false_more_data(layer, call.call, a.capacity, *a.found, a.cameras == nullptr);
    }
    if ((status == TYNC_OK || status == TYNC_ERR_MORE_DATA) && a.found != nullptr) {
        outcome.found = a.found;
        outcome.cameras = a.cameras;
        outcome.filled = a.cameras == nullptr ? 0 : *a.found < a.capacity ? *a.found : a.capacity;
    }
    call.status = status;
}

void LibraryAnswers::check_list(Layer &layer, const Call &call, const tync_camera_info *cameras, std::uint32_t capacity,
                                std::uint32_t found, bool check_entries) noexcept
{
    bool without_id = false;
    const std::uint32_t filled = !check_entries ? 0 : found < capacity ? found : capacity;
    for (std::uint32_t i = 0; i < filled && !without_id; ++i) {
        without_id = cameras[i].camera_id == nullptr;
    }
    if (found <= capacity && !without_id) {
        return;
    }
    layer.checker_.report(
        Rule::lib_bad_list,
        [&] {
            return Finding{call.str() + arrow(TYNC_OK),
                           found > capacity ? "the listing answered 0 with " + std::to_string(found) +
                                                  " cameras found, more than the " + std::to_string(capacity) +
                                                  " the array holds, for which the contract gives -9"
                                            : std::string("the listing filled an entry whose camera_id is null")};
        },
        &layer.trace_);
}

void LibraryAnswers::report_false_more_data(Layer &layer, const Call &call, std::uint32_t capacity, std::uint32_t found,
                                            bool counting) noexcept
{
    layer.checker_.report(
        Rule::lib_bad_list,
        [&] {
            return Finding{call.str() + arrow(TYNC_ERR_MORE_DATA),
                           counting ? std::string("the listing answered -9 to a count with a null array, for which the "
                                                  "contract gives 0")
                                    : "the listing answered -9 with *found at " + std::to_string(found) +
                                          ", no more than the array's capacity of " + std::to_string(capacity)};
        },
        &layer.trace_);
}

void LibraryAnswers::report_no_handle(Layer &layer, const Call &call) noexcept
{
    layer.checker_.report(
        Rule::lib_no_handle,
        [&] {
            return Finding{call.str() + arrow(TYNC_OK), "tync_open_camera answered 0 but stored a null handle"};
        },
        &layer.trace_);
}

void LibraryAnswers::report_shared_handle(Layer &layer, const Call &call, const OpenCamera &other) noexcept
{
    layer.checker_.report(
        Rule::lib_shared_handle,
        [&] {
            std::string problem = "tync_open_camera stored the handle it had stored for camera ";
            append_quoted(&problem, other.id.c_str());
            problem += " in this session; the layer gives this camera a handle of its own all the same";
            return Finding{call.str() + arrow(TYNC_OK), problem};
        },
        &layer.trace_);
}

} // namespace tync_sim
