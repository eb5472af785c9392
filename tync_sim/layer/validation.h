// Validation: whether a client's call goes down to the next library or is
// answered by the layer, decided before anything is traced, recorded or
// called. validate_call reads only what it is given (the library's state,
// the failure the scenario injects, the call's arguments) and changes
// nothing, so that it can be read and tested alone; the layer acts on the
// verdict (layer.cpp, through parts/validate.h).
//
// One function for every operation: its checks come from the roles the
// registry gives the operation's parameters (calls/operations.h), and an
// operation whose arguments need more than their roles say has checks of
// its own (OwnChecks). They run in this order, and the first that fails
// decides: the library runs, the scenario injects no failure into the call,
// each parameter in order as its role says (the handle is a camera open in
// this session, a feature's name, an entry's name or an observer is not
// null), the operation's own checks, a standard feature is of the type the
// operation needs.
#ifndef TYNC_SIM_LAYER_VALIDATION_H
#define TYNC_SIM_LAYER_VALIDATION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "calls/operations.h"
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

// A call answered here with status, and not reported.
Verdict answered_here(std::int32_t status) noexcept;

// With checks=off nothing is validated: the call goes down as it came, but
// for the failure the scenario injects.
Verdict only_injected(std::int32_t injected) noexcept;

// The type a feature's role needs.
constexpr standard::Type role_type(Role role)
{
    return role == Role::event     ? standard::Type::event
           : role == Role::command ? standard::Type::command
                                   : standard::Type::enumeration;
}

// What validate_call reports, each the verdict of one failed check; they
// read only what they are given.
namespace verdicts {
TYNC_COLD Verdict not_started(const LibraryState &library) noexcept;
TYNC_COLD Verdict closed_handle(const LibraryState &library, tync_handle camera) noexcept; // not open in this session
TYNC_COLD Verdict null_feature(Role role) noexcept;
TYNC_COLD Verdict null_entry() noexcept;
TYNC_COLD Verdict null_observer() noexcept;
TYNC_COLD Verdict wrong_type(const char *feature, const standard::Feature *known, Role role) noexcept;
} // namespace verdicts

// The checks of an operation beyond its parameters' roles, after them:
// none but for the operations below. fails() writes the verdict of the
// first that fails, and leaves it as it is when none does.
template <Operation operation> struct OwnChecks {
    static constexpr bool kAny = false;
};
template <> struct OwnChecks<Operation::list_cameras> {
    static constexpr bool kAny = true;
    static bool fails(Verdict *verdict, const tync_camera_info *cameras, std::uint32_t capacity,
                      const std::uint32_t *found, std::uint32_t entry_size) noexcept
    {
        return (entry_size != sizeof(tync_camera_info) || found == nullptr || (cameras == nullptr && capacity != 0)) &&
               decide(verdict, cameras, capacity, found, entry_size);
    }
    // fails() tests the conditions inline, so that a listing that passes
    // makes no call; once one fails, decide() writes the verdict of the
    // first that fails, in the order above.
    static bool decide(Verdict *verdict, const tync_camera_info *cameras, std::uint32_t capacity,
                       const std::uint32_t *found, std::uint32_t entry_size) noexcept;
};
template <> struct OwnChecks<Operation::open_camera> {
    static constexpr bool kAny = true;
    static bool fails(Verdict *verdict, const char *id, std::uint32_t access, const tync_handle *camera) noexcept;
};

namespace detail {

// The check of one parameter as its role says: true, with its verdict, when
// it decided.
template <Role role, typename Value>
bool fails(const LibraryState &library, bool open, Value value, const char **feature, Role *feature_role,
           Verdict *verdict) noexcept
{
    if constexpr (role == Role::handle) {
        if (value == nullptr) {
            *verdict = answered_here(TYNC_ERR_BAD_HANDLE); // a null handle is an answer, not misuse
            return true;
        }
        if (!open) {
            *verdict = verdicts::closed_handle(library, value);
            return true;
        }
    } else if constexpr (role == Role::enumeration || role == Role::event || role == Role::command) {
        if (value == nullptr) {
            *verdict = verdicts::null_feature(role);
            return true;
        }
        *feature = value;
        *feature_role = role;
    } else if constexpr (role == Role::entry) {
        if (value == nullptr) {
            *verdict = verdicts::null_entry();
            return true;
        }
    } else if constexpr (role == Role::observer) {
        if (value == nullptr) {
            *verdict = verdicts::null_observer();
            return true;
        }
    }
    return false;
}

// Every check in order, into the one verdict returned, which the checks
// that pass leave as the call going down.
template <Operation operation, std::size_t... Index, typename... Value>
Verdict validate_call(std::index_sequence<Index...>, const LibraryState &library, std::int32_t injected, bool open,
                      const standard::Feature *known, Value... arguments) noexcept
{
    Verdict verdict;
    const char *feature = nullptr;
    Role feature_role = Role::other;
    if (library.stage != LibraryState::running) {
        verdict = verdicts::not_started(library);
    } else if (injected != TYNC_OK) {
        verdict = only_injected(injected);
    } else if (!(fails<role_of(operation, static_cast<int>(Index))>(library, open, arguments, &feature, &feature_role,
                                                                    &verdict) ||
                 ...)) {
        if constexpr (OwnChecks<operation>::kAny) {
            if (OwnChecks<operation>::fails(&verdict, arguments...)) {
                return verdict;
            }
        }
        if (feature != nullptr && known != nullptr && role_type(feature_role) != known->type) {
            verdict = verdicts::wrong_type(feature, known, feature_role);
        }
    }
    return verdict;
}

} // namespace detail

// Validates a call of operation with its arguments, in tync.h's order.
// open: its handle names a camera open in this session. known: the
// standard feature its feature names, or null.
template <Operation operation, typename... Value>
Verdict validate_call(const LibraryState &library, std::int32_t injected, bool open, const standard::Feature *known,
                      Value... arguments) noexcept
{
    static_assert(kOperations[static_cast<int>(operation)].roles.count == static_cast<int>(sizeof...(Value)),
                  "a role for every parameter");
    return detail::validate_call<operation>(std::index_sequence_for<Value...>(), library, injected, open, known,
                                            arguments...);
}

// The validation of each of these operations as one function, with what it
// reads in the order of tync.h's parameters (validate_call above, named),
// for the tests written against them; a test of another operation calls
// validate_call<Operation::x> itself, and nothing here needs a line for it.
Verdict validate_list_cameras(const LibraryState &library, std::int32_t injected, const tync_camera_info *cameras,
                              std::uint32_t capacity, const std::uint32_t *found, std::uint32_t entry_size) noexcept;
Verdict validate_open_camera(const LibraryState &library, std::int32_t injected, const char *id, std::uint32_t access,
                             const tync_handle *camera) noexcept;
Verdict validate_set_enum_feature(const LibraryState &library, std::int32_t injected, tync_handle camera, bool open,
                                  const char *feature, const standard::Feature *known, const char *entry) noexcept;
Verdict validate_register_feature_observer(const LibraryState &library, std::int32_t injected, tync_handle camera,
                                           bool open, const char *feature, const standard::Feature *known,
                                           tync_observer observer) noexcept;
Verdict validate_run_command(const LibraryState &library, std::int32_t injected, tync_handle camera, bool open,
                             const char *feature, const standard::Feature *known) noexcept;

} // namespace tync_sim

#endif
