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
    const char *name;
    FailQualifier qualifier;
};

constexpr OperationInfo kOperations[] = {
    {Operation::startup, "startup", FailQualifier::none},
    {Operation::shutdown, "shutdown", FailQualifier::not_injectable},
    {Operation::list_cameras, "list_cameras", FailQualifier::call_number},
    {Operation::open_camera, "open_camera", FailQualifier::none},
    {Operation::set_enum_feature, "set_enum_feature", FailQualifier::feature},
    {Operation::register_feature_observer, "register_feature_observer", FailQualifier::feature},
    {Operation::run_command, "run_command", FailQualifier::feature},
    {Operation::observer, "observer", FailQualifier::not_injectable},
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
