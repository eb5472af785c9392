#include "layer/parts/open_cameras.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "layer/layer.h"
#include "layer/parts/library_answers.h"

namespace tync_sim {

tync_handle OpenCameras::next_handle(const OpenCamera *open)
{
    return open->next_handle;
}

// Everything that the record could fail on is made ready first. A call the
// layer can give no handle for (with checks=off only) goes down as it came.
void OpenCameras::before_down(Layer &layer, InFlight<Operation::open_camera> &call)
{
    const auto &a = call.args;
    if (layer.state_ != Layer::State::running || a.id == nullptr || a.camera == nullptr) {
        call.as_it_came = true;
        return;
    }
    try {
        call.opened = std::make_unique<OpenCamera>();
        call.opened->id = a.id;
        call.opened_id = a.id;
    } catch (const std::bad_alloc &) {
        call.status = TYNC_ERR_OUT_OF_MEMORY;
        return;
    }
    call.down.camera = &call.theirs;
    call.record_locked = true;
}

void OpenCameras::after_down(Layer &layer, InFlight<Operation::open_camera> &call)
{
    const auto &a = call.args;
    Outcome &outcome = call.outcome;
    if (call.as_it_came) {
        outcome.opened = call.status == TYNC_OK && a.camera != nullptr;
        outcome.handle_id = outcome.opened && *a.camera != nullptr ? a.id : nullptr;
        return;
    }
    if (call.status != TYNC_OK) {
        return;
    }
    outcome.opened = true;
    if (call.theirs == nullptr) {
        LibraryAnswers::report_no_handle(layer, call.call);
        *a.camera = nullptr;
        return;
    }
    OpenCamera *sharing = nullptr;
    for (const auto &open : layer.current_->open) {
        if (open->next_handle == call.theirs && open->id == a.id) {
            *a.camera = open->handle; // already open: the same handle again
            outcome.handle_id = open->id.c_str();
            return;
        }
        sharing = open->next_handle == call.theirs ? open.get() : sharing;
    }
    if (sharing != nullptr) {
        // Another camera's handle: this camera gets its own all the same,
        // and neither model can be followed any more.
        LibraryAnswers::report_shared_handle(layer, call.call, *sharing);
        sharing->model_known = false;
        call.opened->model_known = false;
    }
    if (layer.issued_.full(layer.session_)) {
        outcome = Outcome();
        call.status = TYNC_ERR_OUT_OF_MEMORY; // no handle left for this session
        return;
    }
    try {
        layer.issued_.reserve(layer.session_);
        layer.current_->open.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        // The next library's camera stays open; the next open of it gets it
        // again.
        outcome = Outcome();
        call.status = TYNC_ERR_OUT_OF_MEMORY;
        return;
    }
    call.opened->next_handle = call.theirs;
    call.opened->handle = static_cast<tync_handle>(layer.issued_.issue(layer.session_, std::move(call.opened_id)));
    *a.camera = call.opened->handle;
    layer.current_->open.back() = std::move(call.opened);
    outcome.handle_id = layer.current_->open.back()->id.c_str();
}

} // namespace tync_sim
