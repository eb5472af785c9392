// The registry of the library's operations: every operation of tync.h
// written once, in TYNC_SIM_OPERATIONS below, and everything else derived
// from it: the C entry points (entry_points.cpp, whose definitions the
// compiler holds to tync.h's declarations), the library below's functions
// and dispatch table (dispatch.h), the simulated cameras' and the replay's
// declarations of their functions, how a loaded library's operations are
// found (next_library.cpp), the names the trace writes and TYNC_SIM's
// fail.* keys take, how many arguments a call's text keeps, and the
// statuses tync.h documents. cmake/CheckOperations.cmake reads
// the registry's rows when CMake configures and checks them against
// tync.def's exports and tync.h's [N] marks and @retval lines.
#ifndef TYNC_SIM_CALLS_OPERATIONS_H
#define TYNC_SIM_CALLS_OPERATIONS_H

#include <cstddef>
#include <cstdint>

#include "tync.h"

// One row an operation, in the order of Operation:
//   X(name, ordinal, fail, returns, parameters, arguments, statuses)
// name        the C function is tync_<name>; the trace writes the name
// ordinal     its export's ordinal in tync.def
// fail        what a fail.<name>.<qualifier> key may name (FailQualifier)
// returns     the C function's return type
// parameters  its parameter list, as tync.h declares it
// arguments   the same names, to pass the call on
// statuses    what tync.h's @retval lines list for it (for the startup with
//             tync_sim.h's own, though tync.h lets another library's
//             startup answer statuses of its own too)
// A row's lines are read by CMake: keep each row's first line in the form
// "X(name, ordinal," and its statuses on its last line.
// clang-format off
#define TYNC_SIM_OPERATIONS(X)                                                                                    \
    X(startup, 54, none, std::int32_t, (void *reserved), (reserved),                                              \
      (0, -1, -5, -8, -14, -90, -91))                                                                              \
    X(shutdown, 53, not_injectable, void, (), (),                                                                   \
      ())                                                                                                          \
    X(list_cameras, 5, call_number, std::int32_t,                                                                  \
      (tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found, std::uint32_t entry_size),        \
      (cameras, capacity, found, entry_size),                                                                      \
      (0, -1, -2, -5, -9, -14))                                                                                    \
    X(open_camera, 4, none, std::int32_t, (const char *id, std::uint32_t access, tync_handle *camera),            \
      (id, access, camera),                                                                                        \
      (0, -1, -2, -3, -5, -14))                                                                                    \
    X(set_enum_feature, 23, feature, std::int32_t, (tync_handle camera, const char *feature, const char *entry),  \
      (camera, feature, entry),                                                                                    \
      (0, -1, -2, -3, -4, -5, -6, -7, -14))                                                                        \
    X(register_feature_observer, 34, feature, std::int32_t,                                                        \
      (tync_handle camera, const char *feature, tync_observer observer, void *context),                           \
      (camera, feature, observer, context),                                                                        \
      (0, -1, -2, -3, -4, -5, -6, -14))                                                                            \
    X(run_command, 16, feature, std::int32_t, (tync_handle camera, const char *feature), (camera, feature),       \
      (0, -1, -2, -3, -4, -5, -6, -14))
// clang-format on

namespace tync_sim {

enum class Operation : std::uint8_t {
#define TYNC_SIM_OPERATION_VALUE(name, ...) name,
    TYNC_SIM_OPERATIONS(TYNC_SIM_OPERATION_VALUE)
#undef TYNC_SIM_OPERATION_VALUE
        observer, // the library calling a client's observer: traced, never injected, not an export
    count
};

// How many operations tync.h exports.
constexpr int kExportedOperations = static_cast<int>(Operation::observer);

// The most parameters an operation has: a call's text (calls/call.h) keeps
// that many arguments.
template <typename Function> struct Arity;
template <typename Result, typename... Parameter> struct Arity<Result(Parameter...)> {
    static constexpr int value = static_cast<int>(sizeof...(Parameter));
};
#define TYNC_SIM_OPERATION_ARITY(name, ordinal, fail, returns, parameters, ...) Arity<void parameters>::value,
constexpr int kArities[] = {TYNC_SIM_OPERATIONS(TYNC_SIM_OPERATION_ARITY)};
#undef TYNC_SIM_OPERATION_ARITY
constexpr int most_parameters()
{
    int most = 0;
    for (const int arity : kArities) {
        most = arity > most ? arity : most;
    }
    return most;
}
constexpr int kMaxParameters = most_parameters();

// What a fail.<operation>.<qualifier> key may name beside the operation.
enum class FailQualifier : std::uint8_t {
    not_injectable, // the operation returns nothing, or is not the client's call
    none,           // fail.<operation> only
    call_number,    // fail.<operation>.<n>: the n-th call, from 1
    feature,        // fail.<operation>.<Feature>: calls on that feature
};

// The statuses tync.h lists for an operation.
struct StatusList {
    static constexpr int kMax = 12;
    template <typename... Status>
    constexpr StatusList(Status... status) // NOLINT(google-explicit-constructor): a row's braced list
        : values{static_cast<std::int32_t>(status)...}, count(static_cast<int>(sizeof...(Status)))
    {
        static_assert(sizeof...(Status) <= kMax, "at most kMax statuses");
    }
    std::int32_t values[kMax];
    int count;
};

struct OperationInfo {
    const char *name; // as the trace writes it; the C function is tync_<name>
    StatusList statuses;
    int ordinal; // the export's ordinal in tync.def, or 0
    Operation operation;
    FailQualifier qualifier;
};

#define TYNC_SIM_STATUS_LIST(...) StatusList(__VA_ARGS__)
#define TYNC_SIM_OPERATION_INFO(name, ordinal, fail, returns, parameters, arguments, statuses)                         \
    {#name, TYNC_SIM_STATUS_LIST statuses, ordinal, Operation::name, FailQualifier::fail},
constexpr OperationInfo kOperations[] = {
    TYNC_SIM_OPERATIONS(TYNC_SIM_OPERATION_INFO){"observer", StatusList(), 0, Operation::observer,
                                                 FailQualifier::not_injectable},
};
#undef TYNC_SIM_OPERATION_INFO
#undef TYNC_SIM_STATUS_LIST
static_assert(sizeof kOperations / sizeof kOperations[0] == static_cast<std::size_t>(Operation::count),
              "a row for every operation");

// Whether tync.h lists status for the operation.
constexpr bool documented(Operation operation, std::int32_t status)
{
    const StatusList &listed = kOperations[static_cast<int>(operation)].statuses;
    for (int i = 0; i < listed.count; ++i) {
        if (listed.values[i] == status) {
            return true;
        }
    }
    return false;
}

constexpr const char *operation_name(Operation operation)
{
    return kOperations[static_cast<int>(operation)].name;
}

} // namespace tync_sim

#endif
