// The checks that the standard features' table is whole, made when it
// compiles, and finding a feature in it by name.
#include "model/features.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace tync_sim {
namespace standard {

namespace {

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

namespace {

// How far a near miss may be from the name it misses.
constexpr std::size_t kMostEdits = 3;
constexpr std::size_t kLongestNear = 48; // longer names are compared with none

std::size_t edits_allowed(std::size_t length)
{
    return length <= 3 ? 1 : length <= 8 ? 2 : kMostEdits;
}

char folded(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The edits (insertions, deletions, replacements and swaps of two letters
// side by side, each letter edited once) that make a into b, their case
// ignored.
std::size_t edit_distance(const char *a, std::size_t a_length, const char *b, std::size_t b_length)
{
    std::array<std::array<std::size_t, kLongestNear + 1>, kLongestNear + 1> d{};
    for (std::size_t i = 0; i <= a_length; ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b_length; ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a_length; ++i) {
        for (std::size_t j = 1; j <= b_length; ++j) {
            const std::size_t replace = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + replace});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a_length][b_length];
}

} // namespace

int near_miss(const char *const *names, int count, const char *name)
{
    const void *end = std::memchr(name, '\0', kLongestNear + 1);
    if (end == nullptr) {
        return -1;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char *>(end) - name);
    int nearest = -1;
    std::size_t nearest_distance = kMostEdits + 1;
    bool tied = false;
    for (int i = 0; i < count; ++i) {
        const std::size_t known_length = std::strlen(names[i]);
        if (known_length == length && std::memcmp(names[i], name, length) == 0) {
            return -1; // not a miss
        }
        const std::size_t apart = known_length > length ? known_length - length : length - known_length;
        if (known_length > kLongestNear || apart > edits_allowed(known_length)) {
            continue;
        }
        const std::size_t distance = edit_distance(name, length, names[i], known_length);
        if (distance > edits_allowed(known_length) || distance > nearest_distance) {
            continue;
        }
        tied = distance == nearest_distance;
        if (!tied) {
            nearest = i;
            nearest_distance = distance;
        }
    }
    return tied ? -1 : nearest;
}

const Feature *near_feature(const char *name, Type type)
{
    std::array<const char *, std::size(kFeatures)> names{};
    std::array<const Feature *, std::size(kFeatures)> features{};
    int count = 0;
    for (const Feature &feature : kFeatures) {
        if (feature.type == type) {
            names[static_cast<std::size_t>(count)] = feature.name;
            features[static_cast<std::size_t>(count)] = &feature;
            ++count;
        }
    }
    const int near = near_miss(names.data(), count, name);
    return near < 0 ? nullptr : features[static_cast<std::size_t>(near)];
}

const Feature &event_feature(int event)
{
    return kFeatures[kSignalling[static_cast<std::size_t>(event)]];
}

} // namespace standard
} // namespace tync_sim
