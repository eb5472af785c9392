// The chassis: what the layer does with every operation on the library's
// cameras, as one fixed sequence over its parts. Each part is a unit of its
// own (layer/parts/) with a hook for each operation it cares about; a part
// that does not care about an operation writes nothing for it, and the
// chassis skips it. The sequence, and where the layer's lock is held, is
// written here once:
//   1. the call's text (describe(), from the registry's parameters, naming
//      a handle by the open camera it names);
//   2. the replay's match (parts/replay_match.cpp): in a replay, the call
//      must be the one the recording holds next for this thread;
//   3. validation (validation.cpp, pure, through parts/validate.h), as one
//      decision with the failure the scenario injects
//      (ReplayMatch::injected): with checks=off nothing is validated but
//      the injection;
//   4. the recording's place (recording/recorder.cpp), which the call takes
//      once it is known to be this call, whatever the verdict; a call the
//      verdict stops is then reported and answered here;
//   5. before_down: what the record cannot fail on, made ready while the
//      lock is held (the open camera, parts/open_cameras.cpp; the
//      registration, which the next library's observer calls need before
//      the call returns, parts/registrations.cpp; the camera's model,
//      parts/camera_model.cpp, which takes the call as answered 0);
//   6. the call down to the library below (Layer::go_down: a loaded
//      library's dispatch table, or a built-in one's object), without the
//      layer's lock when a loaded library is below (call_down() in layer.h);
//   7. after_down: what the next library answered, checked
//      (library_side.cpp), and what the layer must know of it (the handles
//      it issued, the registrations' answers), under the lock again when a
//      part asked for it in before_down (InFlight::record_locked);
//   8. finish(): the trace line (trace.cpp), the recording's line, the
//      schedule's notes and held calls (parts/schedule.cpp), the answer
//      checked against the recording in a replay, the built-in cameras'
//      events released;
//   9. settle: the camera's model, without the lock when the call was
//      answered 0 alone (parts/camera_model.cpp).
// Around the chassis, in the entry point (entry_points.cpp), without any
// lock: before it, a built-in library below's before_call (a schedule's later
// point of the raising thread waits there); after it, its after_call (the
// earliest point, and a point during another thread's call, wait there), and
// then the recording's return (Recorder::returned): till then the call still
// runs, for an observer call it waited for.
#ifndef TYNC_SIM_LAYER_CHASSIS_H
#define TYNC_SIM_LAYER_CHASSIS_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "calls/call.h"
#include "calls/operations.h"
#include "layer/dispatch.h"
#include "layer/standard_features.h"
#include "recording/recorder.h"
#include "tync.h"

namespace tync_sim {

struct OpenCamera;
struct Registration;

// ---- A call's arguments, from the registry ----------------------------------

// TYNC_SIM_ARGUMENT_FIELDS(tync_handle camera, const char *feature) declares
// the fields "tync_handle camera; const char *feature;", and nothing for an
// empty list.
#define TYNC_SIM_PP_CAT(a, b) TYNC_SIM_PP_CAT_I(a, b)
#define TYNC_SIM_PP_CAT_I(a, b) a##b
#define TYNC_SIM_PP_SECOND(a, b, ...) b
#define TYNC_SIM_PP_SECOND_I(...) TYNC_SIM_PP_SECOND(__VA_ARGS__)
#define TYNC_SIM_PP_PROBE_ ~, 1
#define TYNC_SIM_PP_IS_EMPTY(x) TYNC_SIM_PP_SECOND_I(TYNC_SIM_PP_PROBE_##x, 0, )
#define TYNC_SIM_PP_FIELD(x) TYNC_SIM_PP_CAT(TYNC_SIM_PP_FIELD_, TYNC_SIM_PP_IS_EMPTY(x))(x)
#define TYNC_SIM_PP_FIELD_0(x) x;
#define TYNC_SIM_PP_FIELD_1(x)
#define TYNC_SIM_PP_COUNT(...) TYNC_SIM_PP_COUNT_I(__VA_ARGS__, 6, 5, 4, 3, 2, 1, )
#define TYNC_SIM_PP_COUNT_I(a1, a2, a3, a4, a5, a6, n, ...) n
#define TYNC_SIM_PP_FIELDS_1(a) TYNC_SIM_PP_FIELD(a)
#define TYNC_SIM_PP_FIELDS_2(a, ...) TYNC_SIM_PP_FIELD(a) TYNC_SIM_PP_FIELDS_1(__VA_ARGS__)
#define TYNC_SIM_PP_FIELDS_3(a, ...) TYNC_SIM_PP_FIELD(a) TYNC_SIM_PP_FIELDS_2(__VA_ARGS__)
#define TYNC_SIM_PP_FIELDS_4(a, ...) TYNC_SIM_PP_FIELD(a) TYNC_SIM_PP_FIELDS_3(__VA_ARGS__)
#define TYNC_SIM_PP_FIELDS_5(a, ...) TYNC_SIM_PP_FIELD(a) TYNC_SIM_PP_FIELDS_4(__VA_ARGS__)
#define TYNC_SIM_PP_FIELDS_6(a, ...) TYNC_SIM_PP_FIELD(a) TYNC_SIM_PP_FIELDS_5(__VA_ARGS__)
#define TYNC_SIM_ARGUMENT_FIELDS(...) TYNC_SIM_PP_CAT(TYNC_SIM_PP_FIELDS_, TYNC_SIM_PP_COUNT(__VA_ARGS__))(__VA_ARGS__)

// The arguments of a call of an operation, named as tync.h names them;
// apply(f) calls f with them in order. Returns: what the operation returns.
template <Operation operation> struct Arguments;
template <Operation operation> struct Returns;

// NOLINTBEGIN(bugprone-macro-parentheses): arguments is the registry's parenthesized list
#define TYNC_SIM_ARGUMENTS(name, ordinal, fail, returns, parameters, arguments, ...)                                   \
    template <> struct Arguments<Operation::name> {                                                                    \
        TYNC_SIM_ARGUMENT_FIELDS parameters template <typename F> decltype(auto) apply(F &&f) const                    \
        {                                                                                                              \
            return std::forward<F>(f) arguments;                                                                       \
        }                                                                                                              \
    };                                                                                                                 \
    template <> struct Returns<Operation::name> {                                                                      \
        using type = returns;                                                                                          \
    };
// NOLINTEND(bugprone-macro-parentheses)
TYNC_SIM_OPERATIONS(TYNC_SIM_ARGUMENTS)
#undef TYNC_SIM_ARGUMENTS

// Where each operation goes down: its field in a dispatch table, and its
// function of a library below's object.
template <Operation operation> struct NextMember;
#define TYNC_SIM_NEXT_MEMBER(name, ...)                                                                                \
    template <> struct NextMember<Operation::name> {                                                                   \
        static constexpr auto member = &NextOperations::name;                                                          \
        template <typename... Down> static decltype(auto) object(LibraryBelow &below, Down... down)                    \
        {                                                                                                              \
            return below.name(down...);                                                                                \
        }                                                                                                              \
    };
TYNC_SIM_OPERATIONS(TYNC_SIM_NEXT_MEMBER)
#undef TYNC_SIM_NEXT_MEMBER

// ---- A call on its way through the parts ------------------------------------

// What one part hands another while a call goes through the sequence; the
// parts that do not need a field leave it as it is.
struct ModelCall {
    std::uint64_t number = 0; // which of the camera's calls it is: OpenCamera::began once it began
    std::uint64_t order = 0;
    bool alone = false;
    bool applied = false;         // the model followed the call
    standard::CameraModel before; // the model before it
    int raised = -1;              // the event counted due, or -1
    int unheard = -1;             // the event raised with no observer registered on it, or -1
    int not_notified = -1;        // the event not raised for the observers waiting on it, or -1
};

template <Operation operation> struct InFlight {
    explicit InFlight(const Arguments<operation> &given) : args(given), down(given), call(operation) {}

    static constexpr Operation kOperation = operation;
    Arguments<operation> args; // as the client made the call
    // As the call goes down: the parts put the next library's handle and the
    // layer's observer in place of the client's.
    Arguments<operation> down;
    Call call;
    OpenCamera *open = nullptr;                   // the open camera its handle names
    const standard::Feature *known = nullptr;     // the standard feature it names, once validated
    std::int32_t status = TYNC_OK;                // once down: what it answers
    Outcome outcome;                              // what it handed back, for the recording
    bool record_locked = false;                   // after_down touches the layer's state: under the lock again
    bool on_camera = false;                       // counted down by the camera's model (settle), not by the chassis
    std::unique_lock<std::mutex> *lock = nullptr; // the layer's lock, held or let go as the chassis says

    // The listing: an injected -9 that goes down (parts/replay_match.cpp).
    bool more_data = false;
    // The open: the camera made ready, what the next library stores, and
    // whether it goes down as it came (checks=off, with nothing to give a
    // handle for).
    std::unique_ptr<OpenCamera> opened;
    std::string opened_id;
    tync_handle theirs = nullptr;
    bool as_it_came = false;
    // The registration: made before the call goes down, with the layer's
    // observer (layered), and whether it is the same as one made before.
    Registration *registration = nullptr;
    bool duplicate = false;
    // A set or run call that the camera's model follows.
    bool modelled = false;
    ModelCall begun;
};

// ---- Hooks ------------------------------------------------------------------

// Calls part.hook(layer, flight) when the part has a hook for that
// operation, and nothing otherwise.
#define TYNC_SIM_CHASSIS_HOOK(hook)                                                                                    \
    template <typename Part, typename Layer, typename Flight>                                                          \
    auto hook##_of(Part &part, Layer &layer, Flight &flight, int)->decltype(part.hook(layer, flight), void())          \
    {                                                                                                                  \
        part.hook(layer, flight);                                                                                      \
    }                                                                                                                  \
    template <typename Part, typename Layer, typename Flight> void hook##_of(Part &, Layer &, Flight &, long) {}
TYNC_SIM_CHASSIS_HOOK(before_down)
TYNC_SIM_CHASSIS_HOOK(after_down)
TYNC_SIM_CHASSIS_HOOK(settle)
#undef TYNC_SIM_CHASSIS_HOOK

// How the text of a call writes each type of argument; a handle is named
// through the layer (describe_handle), and fills in the open camera. A
// string the client passes in is quoted; any other pointer, an output the
// library writes through (a char * buffer too) or a context, is written as
// ptr or null and never read.
inline void describe_argument(Call *call, const char *value)
{
    call->text(value);
}
inline void describe_argument(Call *call, std::uint32_t value)
{
    call->number(value);
}
template <typename Pointee> void describe_argument(Call *call, Pointee *value)
{
    call->pointer(static_cast<const void *>(value));
}
inline void describe_argument(Call *call, tync_observer value)
{
    call->pointer(reinterpret_cast<const void *>(value));
}

} // namespace tync_sim

#endif
