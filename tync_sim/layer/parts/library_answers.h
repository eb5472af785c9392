// The part of the layer that checks what the next library answers against
// tync.h (the TYNC-LIB- rules of a call's answer): every status is one the
// operation documents, a listing's count and entries agree with its status,
// an open stores a handle of its own. A finding is reported and changes
// nothing the call returns. It comes first after the call down: the parts
// after it read the status it checked.
#ifndef TYNC_SIM_LAYER_PARTS_LIBRARY_ANSWERS_H
#define TYNC_SIM_LAYER_PARTS_LIBRARY_ANSWERS_H

#include <cstdint>

#include "layer/chassis.h"
#include "layer/checks.h"

namespace tync_sim {

class Layer;

class LibraryAnswers {
public:
    // Every operation's status, but an injected -9 that went down, whose
    // answer the listing's hook settles.
    template <Operation operation> void after_down(Layer &layer, InFlight<operation> &call)
    {
        call.status = check_status(layer, operation, call.call, call.status);
    }
    void after_down(Layer &layer, InFlight<Operation::list_cameras> &call);

    // Reports a status tync.h does not list for the operation (a startup may
    // answer one of its own); returns status.
    static std::int32_t check_status(Layer &layer, Operation operation, const Call &call, std::int32_t status) noexcept
    {
        if (operation != Operation::startup && !documented(operation, status)) {
            report_undocumented(layer, operation, call, status);
        }
        return status;
    }
    TYNC_COLD static void report_undocumented(Layer &layer, Operation operation, const Call &call,
                                              std::int32_t status) noexcept;
    TYNC_COLD static void report_no_handle(Layer &layer, const Call &call) noexcept;
    TYNC_COLD static void report_shared_handle(Layer &layer, const Call &call, const OpenCamera &other) noexcept;

private:
    // A listing that answered 0: no more cameras found than the array holds,
    // and, with check_entries, an ID in every entry filled.
    static void check_list(Layer &layer, const Call &call, const tync_camera_info *cameras, std::uint32_t capacity,
                           std::uint32_t found, bool check_entries) noexcept;
    // A listing that answered -9 where it cannot be true: with a null array,
    // or with no more cameras found than the array holds.
    TYNC_COLD static void report_false_more_data(Layer &layer, const Call &call, std::uint32_t capacity,
                                                 std::uint32_t found, bool counting) noexcept;
};

} // namespace tync_sim

#endif
