// Validation's part of the layer: each operation's call in flight handed to
// its pure validate_* function (validation.h), which decides alone. A
// feature's standard definition is looked up here once, for the check and
// for the parts after it (the camera's model, the registration's event).
#ifndef TYNC_SIM_LAYER_PARTS_VALIDATE_H
#define TYNC_SIM_LAYER_PARTS_VALIDATE_H

#include <cstdint>

#include "layer/chassis.h"
#include "layer/validation.h"

namespace tync_sim {

inline const standard::Feature *look_up(const char *feature)
{
    return feature != nullptr ? standard::find(feature) : nullptr;
}

inline Verdict validate(const LibraryState &library, std::int32_t injected, InFlight<Operation::list_cameras> &call)
{
    const auto &a = call.args;
    return validate_list_cameras(library, injected, a.cameras, a.capacity, a.found, a.entry_size);
}

inline Verdict validate(const LibraryState &library, std::int32_t injected, InFlight<Operation::open_camera> &call)
{
    const auto &a = call.args;
    return validate_open_camera(library, injected, a.id, a.access, a.camera);
}

inline Verdict validate(const LibraryState &library, std::int32_t injected, InFlight<Operation::set_enum_feature> &call)
{
    const auto &a = call.args;
    call.known = look_up(a.feature);
    return validate_set_enum_feature(library, injected, a.camera, call.open != nullptr, a.feature, call.known, a.entry);
}

inline Verdict validate(const LibraryState &library, std::int32_t injected,
                        InFlight<Operation::register_feature_observer> &call)
{
    const auto &a = call.args;
    call.known = look_up(a.feature);
    return validate_register_feature_observer(library, injected, a.camera, call.open != nullptr, a.feature, call.known,
                                              a.observer);
}

inline Verdict validate(const LibraryState &library, std::int32_t injected, InFlight<Operation::run_command> &call)
{
    const auto &a = call.args;
    call.known = look_up(a.feature);
    return validate_run_command(library, injected, a.camera, call.open != nullptr, a.feature, call.known);
}

} // namespace tync_sim

#endif
