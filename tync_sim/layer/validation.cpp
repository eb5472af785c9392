// What validation reports, and the operations' own checks, in the order
// validation.h gives.
#include "layer/validation.h"

#include <new>
#include <string>
#include <utility>

namespace tync_sim {

namespace {

// A misuse of rule, answered with status; problem() says what the call did
// wrong.
template <typename Problem> TYNC_COLD Verdict misuse(Rule rule, std::int32_t status, Problem problem) noexcept
{
    // The status and the rule are set before the text is tried, so a failure to make the text
    // leaves both in the verdict.
    Verdict verdict;
    verdict.status = status;
    verdict.rule = rule;
    // problem() builds strings and may run out of memory. This function is noexcept, so an
    // exception that got past here would end the client's process.
    try {
        verdict.problem = problem();
    } catch (const std::bad_alloc &) {
        // Only the words are gone: the call is still answered with the same status under the same
        // rule.
        verdict.problem_lost = true;
    }
    return verdict;
}

// Writes verdict, for a check that decided.
TYNC_COLD bool decided(Verdict *verdict, Verdict given) noexcept
{
    *verdict = std::move(given);
    // True means that the check has decided, so a check can write its verdict and leave in one
    // return statement.
    return true;
}

} // namespace

// Sets the status alone: no rule is named and no problem is worded, unlike a verdict from
// misuse().
Verdict answered_here(std::int32_t status) noexcept
{
    Verdict verdict;
    verdict.status = status;
    return verdict;
}

// TYNC_OK stands for nothing injected: it gives a verdict with that status and injected false. Any
// other value becomes the status and sets injected.
Verdict only_injected(std::int32_t injected) noexcept
{
    Verdict verdict = answered_here(injected);
    verdict.injected = injected != TYNC_OK;
    return verdict;
}

namespace verdicts {

Verdict not_started(const LibraryState &library) noexcept
{
    // Comes before any wording: the client gets the same status as below, but no rule and no
    // problem text.
    if (library.out_of_session_quietly) {
        return answered_here(TYNC_ERR_NOT_STARTED);
    }
    // The stage is asked first, so a shutdown under way is named as such whatever the session
    // number is. After that, session 0 tells a library that never started from one whose session
    // has ended.
    const char *problem = library.stage == LibraryState::stopping
                              ? "the library is shutting down: tync_shutdown has begun"
                          : library.session == 0 ? "the library is not started: tync_startup has not succeeded yet"
                                                 : "the library is not started: tync_shutdown has ended its session";
    // The string is made inside the callback, not before it, so that running out of memory here is
    // caught in misuse().
    return misuse(Rule::not_started, TYNC_ERR_NOT_STARTED, [&] { return std::string(problem); });
}

// Both outcomes answer TYNC_ERR_BAD_HANDLE; what differs is the rule and the text, which depend on
// whether the handle is found among those issued.
Verdict closed_handle(const LibraryState &library, tync_handle camera) noexcept
{
    std::uint64_t session = 0;
    const char *issued_id = nullptr;
    // With no record of issued handles, the lookup is skipped and the handle counts as unknown.
    if (library.issued != nullptr && library.issued->find(camera, &session, &issued_id)) {
        // Capturing session by reference is sound because misuse() calls this before it returns,
        // while the local still exists.
        return misuse(Rule::stale_handle, TYNC_ERR_BAD_HANDLE, [&] {
            return "this handle was issued by session " + std::to_string(session) +
                   ", which tync_shutdown ended; a handle is valid only in the session that issued it";
        });
    }
    // A handle from a session older than those remembered ends here too, which is why the text
    // states how far back the record goes.
    return misuse(Rule::unknown_handle, TYNC_ERR_BAD_HANDLE, [] {
        return "this is not a handle the library issued, in this session or in the latest " +
               std::to_string(IssuedHandles::kRememberedSessions) + " sessions that opened a camera";
    });
}

Verdict null_feature(Role role) noexcept
{
    // A role that is neither event nor command gets the enumeration's wording.
    const char *wanted = role == Role::event     ? "the event feature's name, e.g. \"EventAcquisitionStart\""
                         : role == Role::command ? "the command's name, e.g. \"AcquisitionStart\""
                                                 : "the enumeration's name, e.g. \"EventNotification\"";
    return misuse(Rule::bad_argument, TYNC_ERR_BAD_PARAMETER,
                  [&] { return std::string("the feature's name is null, where tync.h wants ") + wanted; });
}

Verdict null_entry() noexcept
{
    return misuse(Rule::bad_argument, TYNC_ERR_BAD_PARAMETER,
                  [] { return std::string("the entry's name is null, where tync.h wants one, e.g. \"On\""); });
}

Verdict null_observer() noexcept
{
    return misuse(Rule::bad_argument, TYNC_ERR_BAD_PARAMETER, [] {
        return std::string("observer is null, where tync.h wants the function the library is to call");
    });
}

// A feature the layer does not know goes down: the next library may have
// it; validate_call asks only of a standard feature of another type.
Verdict wrong_type(const char *feature, const standard::Feature *known, Role role) noexcept
{
    const char *need = role == Role::event     ? "an event: only event features signal, such as EventAcquisitionStart"
                       : role == Role::command ? "a command, such as AcquisitionStart"
                                               : "an enumeration, such as EventSelector and EventNotification";
    // Needs a feature name and a known that are not null, since both are read for the text.
    // "AcquisitionStart" given where an event is wanted reads "AcquisitionStart is a command
    // feature, not an event: only event features signal, such as EventAcquisitionStart".
    return misuse(Rule::wrong_feature_type, TYNC_ERR_WRONG_TYPE, [&] {
        return std::string(feature) + " is " + standard::type_name(known->type) + " feature, not " + need;
    });
}

} // namespace verdicts

// The checks run in order and the first that fails decides, so a call with several mistakes is
// told of one. The verdict is written only when this returns true.
bool OwnChecks<Operation::list_cameras>::decide(Verdict *verdict, const tync_camera_info *cameras,
                                                std::uint32_t capacity, const std::uint32_t *found,
                                                std::uint32_t entry_size) noexcept
{
    // The size must match exactly, larger or smaller, and is checked even when the call only
    // counts cameras.
    if (entry_size != sizeof(tync_camera_info)) {
        return decided(verdict, misuse(Rule::bad_argument, TYNC_ERR_BAD_PARAMETER, [&] {
                           return "entry_size is " + std::to_string(entry_size) +
                                  ", not the size of tync_camera_info (" + std::to_string(sizeof(tync_camera_info)) +
                                  "), where tync.h wants sizeof(tync_camera_info)";
                       }));
    }
    if (found == nullptr) {
        return decided(verdict, misuse(Rule::bad_argument, TYNC_ERR_BAD_PARAMETER, [] {
                           return std::string(
                               "found is null: the library has nowhere to store the number of cameras, where "
                               "tync.h wants the address of a uint32_t");
                       }));
    }
    // Null with capacity 0 passes, as the way to ask for the count, and null with capacity 4 is
    // refused. An array with capacity 0 passes as well.
    if (cameras == nullptr && capacity != 0) {
        return decided(
            verdict, misuse(Rule::bad_argument, TYNC_ERR_BAD_PARAMETER, [&] {
                return "cameras is null but capacity is " + std::to_string(capacity) +
                       ", where tync.h wants a null array with capacity 0 to count the cameras, or an array of "
                       "capacity entries";
            }));
    }
    return false;
}

// Checks id, then camera, then access: a call with a null id and a null camera is told only about
// the id.
bool OwnChecks<Operation::open_camera>::fails(Verdict *verdict, const char *id, std::uint32_t access,
                                              const tync_handle *camera) noexcept
{
    // Only null is refused here; an empty ID, or one that no camera has, passes this check.
    if (id == nullptr) {
        return decided(verdict, misuse(Rule::bad_argument, TYNC_ERR_BAD_PARAMETER, [] {
                           return std::string("id is null, where tync.h wants a camera's ID, e.g. the camera_id of a "
                                              "tync_camera_info that tync_list_cameras filled");
                       }));
    }
    if (camera == nullptr) {
        return decided(verdict, misuse(Rule::bad_argument, TYNC_ERR_BAD_PARAMETER, [] {
                           return std::string(
                               "camera is null: the library has nowhere to store the handle, where tync.h "
                               "wants the address of a tync_handle");
                       }));
    }
    // Compared for equality, not as a set of bits: 0 and 3 are both refused.
    if (access != TYNC_ACCESS_FULL) {
        return decided(verdict, misuse(Rule::bad_argument, TYNC_ERR_BAD_PARAMETER, [&] {
                           return "access is " + std::to_string(access) +
                                  "; the only access there is is TYNC_ACCESS_FULL (1)";
                       }));
    }
    return false;
}

Verdict validate_list_cameras(const LibraryState &library, std::int32_t injected, const tync_camera_info *cameras,
                              std::uint32_t capacity, const std::uint32_t *found, std::uint32_t entry_size) noexcept
{
    // This operation takes neither a handle nor a feature, so the places for open and known get
    // false and null.
    return validate_call<Operation::list_cameras>(library, injected, false, nullptr, cameras, capacity, found,
                                                  entry_size);
}

Verdict validate_open_camera(const LibraryState &library, std::int32_t injected, const char *id, std::uint32_t access,
                             const tync_handle *camera) noexcept
{
    return validate_call<Operation::open_camera>(library, injected, false, nullptr, id, access, camera);
}

Verdict validate_set_enum_feature(const LibraryState &library, std::int32_t injected, tync_handle camera, bool open,
                                  const char *feature, const standard::Feature *known, const char *entry) noexcept
{
    // What the layer knows, open and known, goes ahead of the client's own arguments, which follow
    // in the order of the call.
    return validate_call<Operation::set_enum_feature>(library, injected, open, known, camera, feature, entry);
}

Verdict validate_register_feature_observer(const LibraryState &library, std::int32_t injected, tync_handle camera,
                                           bool open, const char *feature, const standard::Feature *known,
                                           tync_observer observer) noexcept
{
    // The operation's last argument is always passed as null, as this function is not given it: no
    // verdict from here can depend on its value.
    return validate_call<Operation::register_feature_observer>(library, injected, open, known, camera, feature,
                                                               observer, nullptr);
}

Verdict validate_run_command(const LibraryState &library, std::int32_t injected, tync_handle camera, bool open,
                             const char *feature, const standard::Feature *known) noexcept
{
    return validate_call<Operation::run_command>(library, injected, open, known, camera, feature);
}

} // namespace tync_sim
