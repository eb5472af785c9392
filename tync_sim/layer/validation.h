// Validation: whether a client's call goes down to the next library or is
// answered by the layer, decided before anything is traced, recorded or
// called. Each operation has a function of its own that reads only what it
// is given (the library's state, the failure the scenario injects, the
// call's arguments) and changes nothing, so that it can be read and tested
// alone; the layer acts on the verdict (layer.cpp).
//
// The checks run in this order, and the first that fails decides: the
// library runs, the scenario injects no failure into the call, the handle
// is a camera open in this session, the arguments are what tync.h wants,
// a standard feature is of the type the operation needs.
#ifndef TYNC_SIM_LAYER_VALIDATION_H
#define TYNC_SIM_LAYER_VALIDATION_H

#include <cstdint>
#include <string>

#include "layer/checks.h"
#include "layer/handles.h"
#include "layer/standard_features.h"
#include "tync.h"

namespace tync_sim {

// What validation knows of the layer when a call comes in.
struct LibraryState {
    enum Stage : std::uint8_t { stopped, running, stopping } stage = stopped;
    std::uint64_t session = 0; // the latest session's number; 0 before the first
    // A call while not running that is answered without a report: one from
    // an observer the shutdown is still delivering (it cannot know that the
    // shutdown has begun), or one the next library makes from inside its own
    // startup or shutdown (not the client's).
    bool out_of_session_quietly = false;
    const IssuedHandles *issued = nullptr; // the handles of the latest sessions
};

// What validation decided.
struct Verdict {
    std::int32_t status = TYNC_OK; // TYNC_OK: the call goes down; else the layer answers it with this
    Rule rule = Rule::count;       // a misuse: the rule it breaks, to be reported; count: none
    bool injected = false;         // the scenario's fail.* answered it
    std::string problem;           // a misuse: what the call did wrong
    bool problem_lost = false;     // a misuse whose problem could not be written for want of memory

    bool goes_down() const { return status == TYNC_OK; }
    bool reported() const { return rule != Rule::count; }
};

// injected: the failure the scenario injects into the call, or 0. A
// listing's injected -9 goes down (the listing answers it by contract): the
// layer passes it here as 0.
Verdict validate_list_cameras(const LibraryState &library, std::int32_t injected, const tync_camera_info *cameras,
                              std::uint32_t capacity, const std::uint32_t *found, std::uint32_t entry_size) noexcept;
Verdict validate_open_camera(const LibraryState &library, std::int32_t injected, const char *id, std::uint32_t access,
                             const tync_handle *camera) noexcept;
// open: the handle names a camera open in this session. known: the standard
// feature that feature names, or null.
Verdict validate_set_enum_feature(const LibraryState &library, std::int32_t injected, tync_handle camera, bool open,
                                  const char *feature, const standard::Feature *known, const char *entry) noexcept;
Verdict validate_register_feature_observer(const LibraryState &library, std::int32_t injected, tync_handle camera,
                                           bool open, const char *feature, const standard::Feature *known,
                                           tync_observer observer) noexcept;
Verdict validate_run_command(const LibraryState &library, std::int32_t injected, tync_handle camera, bool open,
                             const char *feature, const standard::Feature *known) noexcept;

// A call answered here with status, and not reported.
Verdict answered_here(std::int32_t status) noexcept;

// With checks=off nothing is validated: the call goes down as it came, but
// for the failure the scenario injects.
Verdict only_injected(std::int32_t injected) noexcept;

} // namespace tync_sim

#endif
