// Validation's part of the layer: each operation's call in flight handed to
// the pure validate_call (validation.h), which decides alone. A feature's
// standard definition is looked up here once, for the check and for the
// parts after it (the camera's model, the registration's event).
#ifndef TYNC_SIM_LAYER_PARTS_VALIDATE_H
#define TYNC_SIM_LAYER_PARTS_VALIDATE_H

#include <cstdint>
#include <tuple>

#include "layer/chassis.h"
#include "layer/validation.h"

namespace tync_sim {

// Which of an operation's parameters names a feature, or -1.
constexpr int feature_parameter(Operation operation)
{
    const RoleList &roles = kOperations[static_cast<int>(operation)].roles;
    for (int i = 0; i < roles.count; ++i) {
        if (roles.values[i] == Role::enumeration || roles.values[i] == Role::event ||
            roles.values[i] == Role::command) {
            return i;
        }
    }
    return -1;
}

template <Operation operation>
Verdict validate(const LibraryState &library, std::int32_t injected, InFlight<operation> &call)
{
    return call.args.apply([&](auto... arguments) {
        constexpr int kFeature = feature_parameter(operation);
        if constexpr (kFeature >= 0) {
            const char *feature = std::get<kFeature>(std::make_tuple(arguments...));
            call.known = feature != nullptr ? standard::find(feature) : nullptr;
        }
        return validate_call<operation>(library, injected, call.open != nullptr, call.known, arguments...);
    });
}

} // namespace tync_sim

#endif
