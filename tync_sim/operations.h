// The library's operations, named once: the trace writes these names, and
// TYNC_SIM's fail.<operation> keys take them.
#ifndef TYNC_SIM_OPERATIONS_H
#define TYNC_SIM_OPERATIONS_H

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

struct OperationInfo {
    Operation operation;
    const char *name; // as the trace writes it; the C function is tync_<name>
    FailQualifier qualifier;
    int ordinal;          // the export's ordinal in tync.def, or 0
    const char *statuses; // the statuses tync.h lists for it, or null
};

constexpr OperationInfo kOperations[] = {
    {Operation::startup, "startup", FailQualifier::none, 54, "0 -1 -5 -8 -14 -90 -91"},
    {Operation::shutdown, "shutdown", FailQualifier::not_injectable, 53, nullptr},
    {Operation::list_cameras, "list_cameras", FailQualifier::call_number, 5, "0 -1 -2 -5 -9 -14"},
    {Operation::open_camera, "open_camera", FailQualifier::none, 4, "0 -1 -2 -3 -5 -14"},
    {Operation::set_enum_feature, "set_enum_feature", FailQualifier::feature, 23, "0 -1 -2 -3 -4 -5 -6 -7 -14"},
    {Operation::register_feature_observer, "register_feature_observer", FailQualifier::feature, 34,
     "0 -1 -2 -3 -4 -5 -6 -14"},
    {Operation::run_command, "run_command", FailQualifier::feature, 16, "0 -1 -2 -3 -4 -5 -6 -14"},
    {Operation::observer, "observer", FailQualifier::not_injectable, 0, nullptr},
};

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
