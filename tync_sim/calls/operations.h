// The registry of the library's operations: every operation of tync.h
// written once, in TYNC_SIM_OPERATIONS below, and everything else derived
// from it: the C entry points (entry_points.cpp, whose definitions the
// compiler holds to tync.h's declarations), the library below's functions
// and dispatch table (dispatch.h), the simulated cameras' and the replay's
// declarations of their functions (and the replay's definition of those
// that answer their recorded status alone), how a loaded library's
// operations are found (next_library.cpp), the names the trace writes and
// TYNC_SIM's fail.* keys take, how many arguments a call's text keeps, the
// checks validation makes of each parameter (layer/validation.h), and the
// statuses tync.h documents. cmake/CheckOperations.cmake reads the
// registry's rows when CMake configures: it checks tync.h's [N] marks and
// @retval lines against them, and writes tync.def, the Windows exports,
// from them.
#ifndef TYNC_SIM_CALLS_OPERATIONS_H
#define TYNC_SIM_CALLS_OPERATIONS_H

#include <cstddef>
#include <cstdint>

#include "tync.h"

// One row an operation, in the order of Operation:
//   X(name, ordinal, fail, returns, parameters, arguments, roles, replayed, statuses)
// name        the C function is tync_<name>; the trace writes the name
// ordinal     its export's ordinal (tync.def is written from these)
// fail        what a fail.<name>.<qualifier> key may name (FailQualifier)
// returns     the C function's return type
// parameters  its parameter list, as tync.h declares it
// arguments   the same names, to pass the call on
// roles       what each parameter is to validation (Role), in order
// replayed    what the replay does with it: status, answers the status the
//             recording holds and nothing more, in one function for every
//             such operation (recording/replay.h); own, a function of its
//             own in recording/replay.cpp (it stores what the recording
//             holds of its outputs, or follows what it starts)
// statuses    what tync.h's @retval lines list for it (for the startup with
//             tync_sim.h's own, though tync.h lets another library's
//             startup answer statuses of its own too)
// A row's lines are read by CMake: keep each row's first line in the form
// "X(name, ordinal," and its statuses on its last line.
// clang-format off
#define TYNC_SIM_OPERATIONS(X)                                                                                    \
    X(startup, 54, none, std::int32_t, (void *reserved), (reserved), (other), own,                               \
      (0, -1, -5, -8, -14, -90, -91))                                                                              \
    X(shutdown, 53, not_injectable, void, (), (), (), own,                                                         \
      ())                                                                                                          \
    X(list_cameras, 5, call_number, std::int32_t,                                                                  \
      (tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found, std::uint32_t entry_size),        \
      (cameras, capacity, found, entry_size), (other, other, other, other), own,                                  \
      (0, -1, -2, -5, -9, -14))                                                                                    \
    X(open_camera, 4, none, std::int32_t, (const char *id, std::uint32_t access, tync_handle *camera),            \
      (id, access, camera), (other, other, other), own,                                                           \
      (0, -1, -2, -3, -5, -14))                                                                                    \
    X(set_enum_feature, 23, feature, std::int32_t, (tync_handle camera, const char *feature, const char *entry),  \
      (camera, feature, entry), (handle, enumeration, entry), status,                                              \
      (0, -1, -2, -3, -4, -5, -6, -7, -14))                                                                        \
    X(register_feature_observer, 34, feature, std::int32_t,                                                        \
      (tync_handle camera, const char *feature, tync_observer observer, void *context),                           \
      (camera, feature, observer, context), (handle, event, observer, other), own,                                \
      (0, -1, -2, -3, -4, -5, -6, -14))                                                                            \
    X(run_command, 16, feature, std::int32_t, (tync_handle camera, const char *feature), (camera, feature),       \
      (handle, command), status,                                                                                   \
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

// What a parameter is to validation (layer/validation.h), which checks the
// parameters in order after the library's stage and the injected failure,
// and a feature's type last.
enum class Role : std::uint8_t {
    other,       // no check of its own, or one the operation's own checks make
    handle,      // a camera: null is answered TYNC_ERR_BAD_HANDLE, one not open in this session is misuse
    enumeration, // a feature's name, not null; a standard feature named must be an enumeration
    event,       // the same, of an event feature
    command,     // the same, of a command
    entry,       // an enumeration entry's name, not null
    observer,    // the function the library is to call, not null
};

// The roles of an operation's parameters, in order. A row writes them
// without Role:: (the names in roles).
struct RoleList {
    static constexpr int kMax = 6;
    template <typename... Given>
    constexpr RoleList(Given... given) // NOLINT(google-explicit-constructor): a row's braced list
        : values{given...}, count(static_cast<int>(sizeof...(Given)))
    {
        static_assert(sizeof...(Given) <= kMax, "at most kMax parameters");
    }
    Role values[kMax];
    int count;
};
namespace roles {
constexpr Role other = Role::other;
constexpr Role handle = Role::handle;
constexpr Role enumeration = Role::enumeration;
constexpr Role event = Role::event;
constexpr Role command = Role::command;
constexpr Role entry = Role::entry;
constexpr Role observer = Role::observer;
} // namespace roles

// What the replay does with an operation's call.
enum class Replayed : std::uint8_t {
    status, // answers the recorded status, and nothing more
    own,    // a function of its own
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
    RoleList roles;
    int ordinal; // the export's ordinal (tync.def), or 0
    Operation operation;
    FailQualifier qualifier;
    Replayed replayed;
};

#define TYNC_SIM_STATUS_LIST(...) StatusList(__VA_ARGS__)
#define TYNC_SIM_ROLE_LIST(...)                                                                                        \
    [] {                                                                                                               \
        using namespace roles; /* NOLINT(google-build-using-namespace): the row's names */                             \
        return RoleList(__VA_ARGS__);                                                                                  \
    }()
#define TYNC_SIM_OPERATION_INFO(name, ordinal, fail, returns, parameters, arguments, roles, replayed, statuses)        \
    {#name,           TYNC_SIM_STATUS_LIST statuses, TYNC_SIM_ROLE_LIST roles, ordinal,                                \
     Operation::name, FailQualifier::fail,           Replayed::replayed},
constexpr OperationInfo kOperations[] = {
    TYNC_SIM_OPERATIONS(TYNC_SIM_OPERATION_INFO){"observer", StatusList(), RoleList(), 0, Operation::observer,
                                                 FailQualifier::not_injectable, Replayed::status},
};
#undef TYNC_SIM_OPERATION_INFO
#undef TYNC_SIM_ROLE_LIST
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

// The role of an operation's parameter.
constexpr Role role_of(Operation operation, int parameter)
{
    return kOperations[static_cast<int>(operation)].roles.values[parameter];
}

constexpr const char *operation_name(Operation operation)
{
    return kOperations[static_cast<int>(operation)].name;
}

} // namespace tync_sim

#endif
