// The library's operations in one table: their names (the trace writes
// them, and TYNC_SIM's fail.<operation> keys take them), the statuses tync.h
// lists for each, and their ordinals, which cmake/CheckOrdinals.cmake
// checks against tync.def and tync.h's [N] marks when CMake configures.
// Their signatures are tync.h's declarations (dispatch.h).
#ifndef TYNC_SIM_LAYER_OPERATIONS_H
#define TYNC_SIM_LAYER_OPERATIONS_H

#include <cstdint>

namespace tync_sim {

enum class Operation : std::uint8_t {
    startup,
    shutdown,
    list_cameras,
    open_camera,
    set_enum_feature,
    register_feature_observer,
    run_command,
    observer, // the library calling a client's observer: traced, never injected
    count
};

// What a fail.<operation>.<qualifier> key may name beside the operation.
enum class FailQualifier : std::uint8_t {
    not_injectable, // the operation returns nothing, or is not the client's call
    none,           // fail.<operation> only
    call_number,    // fail.<operation>.<n>: the n-th call, from 1
    feature,        // fail.<operation>.<Feature>: calls on that feature
};

// The statuses tync.h lists for an operation (for the startup, with
// tync_sim.h's own, though tync.h lets another library's startup answer
// statuses of its own too); kEnd closes the list.
constexpr std::int32_t kEnd = 1;

struct OperationInfo {
    const char *name;          // as the trace writes it; the C function is tync_<name>
    std::int32_t statuses[12]; // what tync.h lists for it, ending in kEnd
    int ordinal;               // the export's ordinal in tync.def, or 0
    Operation operation;
    FailQualifier qualifier;
};

// clang-format off
constexpr OperationInfo kOperations[] = {
    {"startup", {0, -1, -5, -8, -14, -90, -91, kEnd}, 54, Operation::startup, FailQualifier::none},
    {"shutdown", {kEnd}, 53, Operation::shutdown, FailQualifier::not_injectable},
    {"list_cameras", {0, -1, -2, -5, -9, -14, kEnd}, 5, Operation::list_cameras, FailQualifier::call_number},
    {"open_camera", {0, -1, -2, -3, -5, -14, kEnd}, 4, Operation::open_camera, FailQualifier::none},
    {"set_enum_feature", {0, -1, -2, -3, -4, -5, -6, -7, -14, kEnd}, 23, Operation::set_enum_feature,
     FailQualifier::feature},
    {"register_feature_observer", {0, -1, -2, -3, -4, -5, -6, -14, kEnd}, 34, Operation::register_feature_observer,
     FailQualifier::feature},
    {"run_command", {0, -1, -2, -3, -4, -5, -6, -14, kEnd}, 16, Operation::run_command, FailQualifier::feature},
    {"observer", {kEnd}, 0, Operation::observer, FailQualifier::not_injectable},
};
// clang-format on

// Whether tync.h lists status for the operation.
constexpr bool documented(Operation operation, std::int32_t status)
{
    for (const std::int32_t listed : kOperations[static_cast<int>(operation)].statuses) {
        if (listed == kEnd) {
            return false;
        }
        if (listed == status) {
            return true;
        }
    }
    return false;
}

constexpr bool in_operation_order()
{
    for (int i = 0; i < static_cast<int>(Operation::count); ++i) {
        if (static_cast<int>(kOperations[i].operation) != i) {
            return false;
        }
    }
    return sizeof kOperations / sizeof kOperations[0] == static_cast<std::size_t>(Operation::count);
}
static_assert(in_operation_order(), "the table lists every operation, in the order of Operation");

constexpr const char *operation_name(Operation operation)
{
    return kOperations[static_cast<int>(operation)].name;
}

} // namespace tync_sim

#endif
