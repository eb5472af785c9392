// The standard features' table, the checks that it is whole when it
// compiles, and finding a feature in it by name.
#include "model/features.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace tync_sim {
namespace standard {

namespace {

// EventSelector's entries: the events' names, in the order of their numbers.
constexpr const char *kEventEntries[kEventCount] = {"AcquisitionStart", "AcquisitionEnd", "FrameStart", "ExposureEnd"};
// EventNotification's entries, in the order of Notification.
constexpr const char *kNotificationEntries[] = {"Off", "On", "Once"};

constexpr bool same(const char *a, const char *b)
{
    return std::char_traits<char>::length(a) == std::char_traits<char>::length(b) &&
           std::char_traits<char>::compare(a, b, std::char_traits<char>::length(a)) == 0;
}

template <std::size_t N> constexpr int index_of(const char *const (&names)[N], const char *name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (same(names[i], name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A row of each type, from what the table says of it; an event is named as
// EventSelector names it.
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
constexpr Feature kFeatures[] = {
    enumeration("EventSelector", kEventEntries, "AcquisitionStart"),
    enumeration("EventNotification", kNotificationEntries, "Off"),
    event("EventAcquisitionStart", "AcquisitionStart"),
    event("EventAcquisitionEnd", "AcquisitionEnd"),
    event("EventFrameStart", "FrameStart"),
    event("EventExposureEnd", "ExposureEnd"),
    command("AcquisitionStart", Acquisition::starts, "AcquisitionStart"),
    command("AcquisitionStop", Acquisition::stops, "AcquisitionEnd"),
};

// Every default is an entry and every event named is an event; each event
// is signalled by one event feature, named Event<the event>.
constexpr bool is_event_feature_of(const char *name, int event)
{
    return std::char_traits<char>::compare(name, "Event", 5) == 0 && same(name + 5, kEventEntries[event]);
}

constexpr bool whole()
{
    for (const Feature &feature : kFeatures) {
        if (feature.type == Type::enumeration ? feature.default_entry < 0 : feature.event < 0) {
            return false;
        }
    }
    for (int event = 0; event < kEventCount; ++event) {
        int signalling = 0;
        bool named = true;
        for (const Feature &feature : kFeatures) {
            if (feature.type == Type::event && feature.event == event) {
                ++signalling;
                named = named && is_event_feature_of(feature.name, event);
            }
        }
        if (signalling != 1 || !named) {
            return false;
        }
    }
    return true;
}
static_assert(whole(), "a default that is no entry, an event that is none, or an event not signalled by one feature");
static_assert(same(kNotificationEntries[notification_off], "Off") &&
                  same(kNotificationEntries[notification_on], "On") &&
                  same(kNotificationEntries[notification_once], "Once"),
              "Notification is in the order of EventNotification's entries");

// The row of the event feature that signals each event.
constexpr std::array<std::size_t, kEventCount> signalling_rows()
{
    std::array<std::size_t, kEventCount> rows{};
    for (std::size_t i = 0; i < std::size(kFeatures); ++i) {
        if (kFeatures[i].type == Type::event) {
            rows[static_cast<std::size_t>(kFeatures[i].event)] = i;
        }
    }
    return rows;
}
constexpr auto kSignalling = signalling_rows();

// The names' lengths, so that a name is compared only with those of its
// length: most calls look a feature up, and a command's name, the one most
// looked up, shares its length with one other name at most.
template <std::size_t... I> constexpr std::array<std::size_t, sizeof...(I)> lengths(std::index_sequence<I...>)
{
    return {std::char_traits<char>::length(kFeatures[I].name)...};
}
constexpr auto kLengths = lengths(std::make_index_sequence<std::size(kFeatures)>());

constexpr std::size_t longest()
{
    std::size_t longest = 0;
    for (const std::size_t length : kLengths) {
        longest = length > longest ? length : longest;
    }
    return longest;
}
constexpr std::size_t kLongestName = longest();

} // namespace

const Feature &kEventSelector = kFeatures[0];
const Feature &kEventNotification = kFeatures[1];
static_assert(same(kFeatures[0].name, "EventSelector") && kFeatures[0].entries == kEventEntries &&
                  same(kFeatures[1].name, "EventNotification") && kFeatures[1].entries == kNotificationEntries,
              "the camera model's enumerations are the table's first two rows");

const Feature *find(const char *name)
{
    // How long the name is, up to one byte more than the longest feature's:
    // a longer one is no standard feature, however long it is.
    const void *end = std::memchr(name, '\0', kLongestName + 1);
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char *>(end) - name) : kLongestName + 1;
    for (std::size_t i = 0; i < std::size(kFeatures); ++i) {
        if (kLengths[i] == length && std::memcmp(kFeatures[i].name, name, length) == 0) {
            return &kFeatures[i];
        }
    }
    return nullptr;
}

const char *type_name(Type type)
{
    switch (type) {
    case Type::enumeration:
        return "an enumeration";
    case Type::command:
        return "a command";
    case Type::event:
        return "an event";
    }
    return "a feature";
}

int entry_index(const Feature &enumeration, const char *entry)
{
    for (int i = 0; i < enumeration.entry_count; ++i) {
        if (std::strcmp(enumeration.entries[i], entry) == 0) {
            return i;
        }
    }
    return -1;
}

const Feature &event_feature(int event)
{
    return kFeatures[kSignalling[static_cast<std::size_t>(event)]];
}

} // namespace standard
} // namespace tync_sim
