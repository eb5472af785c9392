// The silent mistakes' part of the layer: what a client gets wrong that no
// status shows, reported once for each camera and event (or name) and never
// changing what a call returns. An observer waiting on an event whose
// notification was never switched on (TYNC-NOTIFICATION-OFF), an event
// raised with no observer to hear it (TYNC-EVENT-UNOBSERVED), an observer
// registered after its event was so raised (TYNC-OBSERVER-TOO-LATE), and a
// name the library did not know that is a near miss of a standard one
// (TYNC-MISSPELLED-NAME). The camera's model (parts/camera_model.cpp) knows
// which event a command raises or would raise, and hands it here once the
// command stands; this part's hooks see the other calls' answers.
#ifndef TYNC_SIM_LAYER_PARTS_SILENT_MISTAKES_H
#define TYNC_SIM_LAYER_PARTS_SILENT_MISTAKES_H

#include <atomic>
#include <cstdint>

#include "layer/chassis.h"
#include "layer/checks.h"

namespace tync_sim {

class Layer;

// What an open camera has seen of the silent mistakes: the events raised on
// it with no observer to hear them, and what has been reported, so that a
// mistake is reported once for each camera. Atomic: a command that stands
// notes its event without the layer's lock.
struct SilentMistakesSeen {
    std::atomic<std::uint32_t> unheard{0};   // a bit for each event raised with no observer registered
    std::atomic<std::uint32_t> reported{0};  // a bit for each rule and event
    std::atomic<std::uint64_t> suggested{0}; // a bit for each standard name a report suggested

    // True the first time for this rule and event.
    bool first(Rule rule, int event);
    // Whether first() has been true for this rule and event.
    bool seen(Rule rule, int event) const;
    // True the first time for this standard name.
    bool first_suggestion(unsigned bit) { return (suggested.fetch_or(std::uint64_t{1} << bit) >> bit & 1u) == 0; }
};

class SilentMistakes {
public:
    // A name the library did not know, near a standard one. Only an answer
    // of TYNC_ERR_NOT_FOUND or TYNC_ERR_INVALID_VALUE can be one: any other
    // passes with one test, inline.
    void after_down(Layer &layer, InFlight<Operation::set_enum_feature> &call)
    {
        if (names_missed(call.status)) {
            check_name(layer, call.open, call.call, call.status, call.args.feature, call.known,
                       standard::Type::enumeration, call.args.entry);
        }
    }
    void after_down(Layer &layer, InFlight<Operation::run_command> &call)
    {
        if (names_missed(call.status)) {
            check_name(layer, call.open, call.call, call.status, call.args.feature, call.known, standard::Type::command,
                       nullptr);
        }
    }
    // That too, and an observer registered on an event raised unheard.
    void after_down(Layer &layer, InFlight<Operation::register_feature_observer> &call);

    // The camera's model, before a command goes down (under the layer's
    // lock): which silent mistake it makes if it stands, in begun.
    static void before_command(const Layer &layer, const OpenCamera &open, const standard::Feature *command,
                               ModelCall *begun);
    // A command that stood (answered 0, alone): reports what before_command
    // found, and notes an event raised unheard. Inline, for the command
    // before_command found nothing in.
    static void command_stood(Layer &layer, OpenCamera &open, const ModelCall &begun, const Call &call) noexcept
    {
        if (begun.unheard >= 0 || begun.not_notified >= 0) {
            mistake_stood(layer, open, begun, call);
        }
    }

private:
    static bool names_missed(std::int32_t status)
    {
        return status == TYNC_ERR_NOT_FOUND || status == TYNC_ERR_INVALID_VALUE;
    }
    static void mistake_stood(Layer &layer, OpenCamera &open, const ModelCall &begun, const Call &call) noexcept;
    static void check_name(Layer &layer, OpenCamera *open, const Call &call, std::int32_t status, const char *feature,
                           const standard::Feature *known, standard::Type type, const char *entry) noexcept;
};

} // namespace tync_sim

#endif
