/*
 * Finds client mistakes that no status reveals, in two steps around a command. Before the command
 * goes down, before_command compares the camera's model with the registrations and leaves a
 * candidate event in begun; mistake_stood turns that candidate into a report once the command has
 * been answered 0. An event raised unheard also leaves a bit on the camera, which a later observer
 * registration reads in after_down. Names the library did not know go through check_name instead.
 * Each report first has to win its bit in the camera's atomic masks, so it is made once for each
 * camera.
 */
#include "layer/parts/silent_mistakes.h"

#include <iterator>
#include <string>

#include "layer/layer.h"

namespace tync_sim {

namespace {

// Where each rule's bits begin in SilentMistakesSeen::reported.
constexpr int kBitsPerRule = 8;
static_assert(standard::kEventCount <= kBitsPerRule, "a bit for each event of each rule");

// The three groups lie side by side in the 32-bit mask: event_unobserved for event 2 is bit 8 + 2
// = 10. The default group, from bit 16, serves observer_too_late; another rule passed here would
// share its bits.
int first_bit(Rule rule)
{
    switch (rule) {
    case Rule::notification_off:
        return 0;
    case Rule::event_unobserved:
        return kBitsPerRule;
    default:
        return 2 * kBitsPerRule;
    }
}

// The bit of a standard name a report suggests: the feature's row, and the
// entry's place among its entries (0 for the feature itself).
constexpr unsigned kBitsPerFeature = 8;
static_assert(std::size(standard::kFeatures) * kBitsPerFeature <= 64, "a bit for each standard name");

// The feature must be an element of standard::kFeatures itself, not a copy, since its row comes
// from pointer subtraction. An entry of -1 means the feature: in row 2 that gives bit 16, and
// entry 1 gives bit 18. Entries 0 to 6 fit within a row's eight bits.
unsigned suggestion_bit(const standard::Feature &feature, int entry)
{
    return static_cast<unsigned>(&feature - standard::kFeatures) * kBitsPerFeature + static_cast<unsigned>(entry + 1);
}

std::string camera_named(const OpenCamera &open)
{
    std::string text = "camera ";
    append_quoted(&text, open.id.c_str());
    return text;
}

} // namespace

bool SilentMistakesSeen::seen(Rule rule, int event) const
{
    return (reported.load() >> (first_bit(rule) + event) & 1u) != 0;
}

// fetch_or returns the mask as it was before, so when two threads report the same mistake at once,
// exactly one of them gets true.
bool SilentMistakesSeen::first(Rule rule, int event)
{
    const std::uint32_t bit = std::uint32_t{1} << (first_bit(rule) + event);
    return (reported.fetch_or(bit) & bit) == 0;
}

// The registrations on the camera's event feature are the session's
// registrations through the layer: those answered 0 (also one that the
// camera's list of observers could not keep, for want of memory), those on
// their way down, and those the library failed, whose failure the client
// was told. The camera's list is read first, the session's only when it
// has none on the event.
void SilentMistakes::before_command(const Layer &layer, const OpenCamera &open, const standard::Feature *command,
                                    ModelCall *begun)
{
    // Registered on event: answered 0 (or, with anyway, whatever it was answered).
    const auto registered = [&](int event, bool anyway) {
        for (const OpenCamera::Observed &observed : open.observers) {
            if (observed.registration->event == event) {
                return true;
            }
        }
        // The handle alone is not enough here: a registration of another session must not count
        // for this one.
        for (const auto &registration : layer.registrations_) {
            if (registration->camera == open.handle && registration->session == layer.session_ &&
                registration->event == event && (anyway || registration->state.load() == Registration::registered)) {
                return true;
            }
        }
        return false;
    };
    if (begun->raised >= 0) {
        const bool noted = (open.silent.unheard.load() >> begun->raised & 1u) != 0;
        // An event already noted as unheard gives -1 without a search, as its bit is set and its
        // report claimed. Any registration on the event counts here, whatever its state, so one
        // still on its way down prevents a report.
        begun->unheard = noted || registered(begun->raised, true) ? -1 : begun->raised;
        return;
    }
    // Reached only when the command raises nothing. A negative event means there is nothing to
    // signal, and the search through the registrations comes last, after the cheaper tests. seen()
    // only looks; the bit is claimed in mistake_stood, because the command may still fail.
    const int signalled = begun->before.signals(command);
    if (signalled >= 0 && !begun->before.ever_notified(signalled) &&
        !open.silent.seen(Rule::notification_off, signalled) && registered(signalled, false)) {
        begun->not_notified = signalled;
    }
}

void SilentMistakes::mistake_stood(Layer &layer, OpenCamera &open, const ModelCall &begun, const Call &call) noexcept
{
    if (begun.unheard >= 0) {
        // Set apart from the report's own bit, because after_down reads it to recognise an
        // observer that came too late.
        open.silent.unheard.fetch_or(std::uint32_t{1} << begun.unheard);
        if (open.silent.first(Rule::event_unobserved, begun.unheard)) {
            layer.checker_.report(
                Rule::event_unobserved,
                [&] {
                    const std::string event = standard::kEventEntries[begun.unheard];
                    return Finding{call.str() + arrow(TYNC_OK),
                                   camera_named(open) + " raised " + event +
                                       " (its notification is on) with no observer registered on " +
                                       standard::event_feature(begun.unheard).name +
                                       " of this camera: the event reaches nobody"};
                },
                &layer.trace_);
        }
    }
    // Two commands in flight can both carry this event from before_command, so first() decides
    // again which one reports it.
    if (begun.not_notified >= 0 && open.silent.first(Rule::notification_off, begun.not_notified)) {
        layer.checker_.report(
            Rule::notification_off,
            [&] {
                const std::string event = standard::kEventEntries[begun.not_notified];
                return Finding{call.str() + arrow(TYNC_OK),
                               "an observer is registered on " +
                                   std::string(standard::event_feature(begun.not_notified).name) + " of " +
                                   camera_named(open) + ", but EventNotification has never set " + event +
                                   " On on this camera: the command does not raise it, and the observer is not "
                                   "called"};
            },
            &layer.trace_);
    }
}

void SilentMistakes::after_down(Layer &layer, InFlight<Operation::register_feature_observer> &call)
{
    if (names_missed(call.status)) {
        check_name(layer, call.open, call.call, call.status, call.args.feature, call.known, standard::Type::event,
                   nullptr);
    }
    const Registration *registration = call.registration;
    // A negative event is a registration on something other than a standard event, which has no
    // bit to test.
    if (call.status != TYNC_OK || registration == nullptr || registration->event < 0 || layer.passing_through()) {
        return;
    }
    const int event = registration->event;
    OpenCamera &open = *call.open;
    // The unheard bit is tested before first(), so that a registration made in good time does not
    // use up the single report.
    if ((open.silent.unheard.load() >> event & 1u) == 0 || !open.silent.first(Rule::observer_too_late, event)) {
        return;
    }
    layer.checker_.report(
        Rule::observer_too_late,
        [&] {
            return Finding{call.call.str() + arrow(TYNC_OK),
                           std::string(standard::kEventEntries[event]) + " was already raised on " +
                               camera_named(open) + " with no observer registered on " + call.known->name +
                               ": this observer hears only the events raised from now on"};
        },
        &layer.trace_);
}

// The feature (or, of a standard enumeration, the entry) that the library
// did not know, and the standard one it is a near miss of.
void SilentMistakes::check_name(Layer &layer, OpenCamera *open, const Call &call, std::int32_t status,
                                const char *feature, const standard::Feature *known, standard::Type type,
                                const char *entry) noexcept
{
    if (open == nullptr || feature == nullptr || layer.passing_through()) {
        return;
    }
    const standard::Feature *meant = nullptr;
    int meant_entry = -1;
    // An unknown feature is compared with standard names of the expected type; a known enumeration
    // has its entry compared with its own entries. A standard feature answered TYNC_ERR_NOT_FOUND
    // matches neither case, since its name is spelled correctly.
    if (status == TYNC_ERR_NOT_FOUND && known == nullptr) {
        meant = standard::near_feature(feature, type);
    } else if (status == TYNC_ERR_INVALID_VALUE && known != nullptr && known->type == standard::Type::enumeration &&
               entry != nullptr) {
        meant_entry = standard::near_miss(known->entries, known->entry_count, entry);
        meant = meant_entry >= 0 ? known : nullptr;
    }
    // The bit belongs to the name suggested, not to the one the client wrote, so two misspellings
    // of one name give one report.
    if (meant == nullptr || !open->silent.first_suggestion(suggestion_bit(*meant, meant_entry))) {
        return;
    }
    layer.checker_.report(
        Rule::misspelled_name,
        [&] {
            std::string problem = "did you mean ";
            append_quoted(&problem, meant_entry < 0 ? meant->name : meant->entries[meant_entry]);
            if (meant_entry < 0) {
                // Replaces the first letter of "camera" with a capital, as the text starts a
                // sentence here.
                problem += "? C" + camera_named(*open).substr(1) + " has no feature ";
                append_quoted(&problem, feature);
            } else {
                problem += "? " + std::string(meant->name) + " has no entry ";
                append_quoted(&problem, entry);
            }
            return Finding{call.str() + arrow(status), problem + ": the library answered " + std::to_string(status)};
        },
        &layer.trace_);
}

} // namespace tync_sim
