// The C entry points: the operations of tync.h (calls/operations.h), each a
// guarded call into the library, and the check that runs when the process exits.
#include "tync.h"
#include "tync_sim.h"

#include <cstdint>
#include <type_traits>

#include "layer/layer.h"
#include "layer/observer_calls.h"

// The return address of the entry point that uses it: where the call into
// this library was made.
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#pragma intrinsic(_ReturnAddress)
#define TYNC_SIM_CALLER() _ReturnAddress()
#else
#define TYNC_SIM_CALLER() __builtin_return_address(0)
#endif

// ---- The exit check ----------------------------------------------------------
// It must run after every exit handler and static destructor of the client,
// whatever order they were registered in, so that a client that shuts the
// library down in one of them is not reported. On ELF platforms the dynamic
// loader runs a library's destructors after all of those, and after those of
// the libraries that depend on it; a Windows DLL's static objects are
// destroyed when it is detached from the process, after the program's exit
// handlers have run.

#ifdef _WIN32
namespace {
struct ExitCheck {
    ExitCheck() = default;
    ExitCheck(const ExitCheck &) = delete;
    ExitCheck &operator=(const ExitCheck &) = delete;
    ~ExitCheck() { tync_sim::layer().check_at_exit(); }
} exit_check;
} // namespace
#else
__attribute__((destructor)) static void check_library_at_exit()
{
    tync_sim::layer().check_at_exit();
}
#endif

// ---- The C interface -----------------------------------------------------
// Nothing may escape into a C caller: every other failure inside the library
// is reported as TYNC_ERR_INTERNAL, and at a moment when nothing has changed.
// Time an observer spends in here is the library's, not the observer's. A
// call whose caller, the entry point's return address, is code of the next
// library is that library calling in (Layer::made_by_next), whatever thread
// makes it: the layer is told, and looks closer only then.

namespace {

template <typename Result, typename Operation> Result guarded(const void *caller, Operation operation) noexcept
{
    tync_sim::ThreadCalls &me = *tync_sim::this_thread_calls(); // looked up once for the whole call
    const tync_sim::LibraryCall timing(&me);
    tync_sim::Layer *made = nullptr;
    try {
        made = &tync_sim::layer(); // made by the first call
    } catch (...) {
        return static_cast<Result>(TYNC_ERR_INTERNAL);
    }
    tync_sim::Layer &layer = *made;
    // What the library below does around a call (a replay holds it back
    // until the observer calls recorded before it have been made), without
    // any lock.
    layer.before_call();
    const bool outer_by_next = me.next_calling;
    me.next_calling = layer.made_by_next(caller);
    ++me.client_calls;
    std::int32_t status = TYNC_ERR_INTERNAL;
    try {
        if constexpr (std::is_void<Result>::value) {
            operation(layer, me.next_calling);
            status = TYNC_OK;
        } else {
            status = operation(layer, me.next_calling);
        }
    } catch (...) {
        status = TYNC_ERR_INTERNAL;
        layer.failed_inside(); // the library's own failure: a replay cannot follow it
    }
    --me.client_calls;
    me.next_calling = outer_by_next;
    layer.after_call();
    layer.returned();
    return static_cast<Result>(status);
}

} // namespace

extern "C" {

// One entry point an operation of the registry, each defined with the
// parameters the registry gives it: a definition that disagrees with its
// declaration in tync.h does not compile.
#define TYNC_SIM_PP_BRACES(...)                                                                                        \
    {                                                                                                                  \
        __VA_ARGS__                                                                                                    \
    }
#define TYNC_SIM_ENTRY_POINT(name, ordinal, fail, returns, parameters, arguments, ...)                                 \
    TYNC_API returns tync_##name parameters                                                                            \
    {                                                                                                                  \
        return guarded<returns>(TYNC_SIM_CALLER(), [&](tync_sim::Layer &layer, bool maybe_next) {                      \
            return layer.call(tync_sim::Arguments<tync_sim::Operation::name> TYNC_SIM_PP_BRACES arguments,             \
                              maybe_next);                                                                             \
        });                                                                                                            \
    }
TYNC_SIM_OPERATIONS(TYNC_SIM_ENTRY_POINT)
#undef TYNC_SIM_ENTRY_POINT
#undef TYNC_SIM_PP_BRACES

// Not part of tync.h: a copy of this library that loads this one as its
// next library (TYNC_NEXT) calls it first, and this one then acts as the
// simulated cameras behind it. The copy in front asks for it by name, so
// that neither needs the other's symbols in the global scope; a vendor's
// library has no such name. On Windows it is exported by name, as the report
// handler below is, at an ordinal far above the operations'
// (tync_sim/CMakeLists.txt).
TYNC_API void tync_sim_behind_layer(void);
TYNC_API void tync_sim_behind_layer(void)
{
    tync_sim::layer().behind_layer();
}

// tync_sim.h: the client's report handler, for the whole process.
TYNC_API int32_t tync_sim_set_report_handler(tync_sim_report_handler handler, void *context)
{
    tync_sim::set_report_handler(handler, context);
    return TYNC_OK;
}

} // extern "C"
