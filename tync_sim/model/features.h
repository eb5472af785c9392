// The standard features as tync.h describes them, in one table: each
// feature's name and type, an enumeration's entries and default, the event
// an event feature signals and the event a command raises. The simulated
// cameras are made of it, and the layer checks every library's calls
// against it (it stands in front of libraries it did not write, and knows
// the features from the contract, not from the cameras). docs/simulator.md's
// feature table is checked against it cell by cell (scripts/check-docs).
#ifndef TYNC_SIM_MODEL_FEATURES_H
#define TYNC_SIM_MODEL_FEATURES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tync_sim {
namespace standard {

enum class Type : std::uint8_t { enumeration, command, event };

// The events, numbered in the order of EventSelector's entries, which name
// them.
constexpr int kEventCount = 4;
constexpr int kNoEvent = -1;

// EventNotification's entries, in their order in the table.
enum Notification : std::uint8_t { notification_off, notification_on, notification_once };

struct Feature {
    const char *name;
    const char *const *entries; // an enumeration: its entries; else null
    int event;                  // an event feature: the event it signals; a command: the event it raises; else -1
    int entry_count;
    int default_entry; // an enumeration: its entry on a camera just opened; else -1
    Type type;
    bool starts; // a command: the camera acquires after it (else it stops acquiring)
};

// EventSelector's entries: the events' names, in the order of their numbers.
inline constexpr const char *kEventEntries[kEventCount] = {"AcquisitionStart", "AcquisitionEnd", "FrameStart",
                                                           "ExposureEnd"};
// EventNotification's entries, in the order of Notification.
inline constexpr const char *kNotificationEntries[] = {"Off", "On", "Once"};

// Whether two names are the same, when the table is made.
constexpr bool same(const char *a, const char *b)
{
    return std::char_traits<char>::length(a) == std::char_traits<char>::length(b) &&
           std::char_traits<char>::compare(a, b, std::char_traits<char>::length(a)) == 0;
}

// The index of a name among names, or -1, when the table is made.
template <std::size_t N> constexpr int index_of(const char *const (&names)[N], const char *name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (same(names[i], name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A row of each type, made from what the table says of it; an event is
// named as EventSelector names it.
template <std::size_t N>
constexpr Feature enumeration(const char *name, const char *const (&entries)[N], const char *default_entry)
{
    return {name, entries, kNoEvent, static_cast<int>(N), index_of(entries, default_entry), Type::enumeration, false};
}

constexpr Feature event(const char *name, const char *signals)
{
    return {name, nullptr, index_of(kEventEntries, signals), 0, -1, Type::event, false};
}

enum class Acquisition : bool { stops, starts };

constexpr Feature command(const char *name, Acquisition acquisition, const char *raises)
{
    return {name, nullptr, index_of(kEventEntries, raises), 0, -1, Type::command, acquisition == Acquisition::starts};
}

// The table. enumeration: name, entries, default entry; event: name, the
// event it signals; command: name, whether the camera acquires after it,
// the event it raises.
inline constexpr Feature kFeatures[] = {
    enumeration("EventSelector", kEventEntries, "AcquisitionStart"),
    enumeration("EventNotification", kNotificationEntries, "Off"),
    event("EventAcquisitionStart", "AcquisitionStart"),
    event("EventAcquisitionEnd", "AcquisitionEnd"),
    event("EventFrameStart", "FrameStart"),
    event("EventExposureEnd", "ExposureEnd"),
    command("AcquisitionStart", Acquisition::starts, "AcquisitionStart"),
    command("AcquisitionStop", Acquisition::stops, "AcquisitionEnd"),
};

// The two enumerations the camera model keeps: EventSelector selects the
// event whose notification EventNotification sets.
inline constexpr const Feature &kEventSelector = kFeatures[0];
inline constexpr const Feature &kEventNotification = kFeatures[1];

// The feature with this name, or null when tync.h names no such feature (a
// library may have more: the layer lets a call on one go down). Reads at
// most one byte more than the longest standard name, so a long name costs
// no more than a short one.
const Feature *find(const char *name);

// What a type is called in a report: "an enumeration", ...
const char *type_name(Type type);

// The index of entry among an enumeration's entries, or -1.
int entry_index(const Feature &enumeration, const char *entry);

// A misspelling's likely meaning: the index among names (count of them) of
// the one name is a near miss of, or -1. A near miss differs from it by a
// few letters inserted, deleted, replaced or swapped (one for a name of
// three letters or fewer, two up to eight, three beyond), the letters'
// case ignored, so that "on" is a near miss of "On"; a name that is one of
// names, or as near to two of them, is a near miss of none. Reads at most a
// few bytes more than the longest of names.
int near_miss(const char *const *names, int count, const char *name);

// The standard feature of that type that name is a near miss of, or null.
const Feature *near_feature(const char *name, Type type);

// The event feature that signals event (0 to kEventCount - 1).
const Feature &event_feature(int event);

} // namespace standard
} // namespace tync_sim

#endif
