// The standard features, and the camera model that follows them.
#include "layer/standard_features.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace tync_sim {
namespace standard {

namespace {

const char *const kEventEntries[kEventCount] = {"AcquisitionStart", "AcquisitionEnd", "FrameStart", "ExposureEnd"};
const char *const kNotificationEntries[] = {"Off", "On", "Once"};

constexpr Feature kFeatures[] = {
    {"EventSelector", Type::enumeration, -1},  {"EventNotification", Type::enumeration, -1},
    {"EventAcquisitionStart", Type::event, 0}, {"EventAcquisitionEnd", Type::event, 1},
    {"EventFrameStart", Type::event, 2},       {"EventExposureEnd", Type::event, 3},
    {"AcquisitionStart", Type::command, 0},    {"AcquisitionStop", Type::command, 1},
};

int entry_index(const char *const *entries, int count, const char *entry)
{
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(entries[i], entry) == 0) {
            return i;
        }
    }
    return -1;
}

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

constexpr bool is_named(const Feature &feature, const char *name)
{
    return std::char_traits<char>::length(feature.name) == std::char_traits<char>::length(name) &&
           std::char_traits<char>::compare(feature.name, name, std::char_traits<char>::length(name)) == 0;
}
constexpr const Feature &kEventSelector = kFeatures[0];
constexpr const Feature &kEventNotification = kFeatures[1];
static_assert(is_named(kEventSelector, "EventSelector") && is_named(kEventNotification, "EventNotification"),
              "the model's enumerations are the table's first two rows");

} // namespace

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

void CameraModel::set_enum(const Feature *feature, const char *entry)
{
    if (feature == nullptr) {
        return;
    }
    if (feature == &kEventSelector) {
        const int event = entry_index(kEventEntries, kEventCount, entry);
        selected_ = event >= 0 ? event : selected_;
    } else if (feature == &kEventNotification) {
        const int value = entry_index(kNotificationEntries, 3, entry);
        if (value >= 0) {
            notification_[static_cast<std::size_t>(selected_)] = static_cast<std::uint8_t>(value);
        }
    }
}

int CameraModel::run_command(const Feature *command)
{
    if (command == nullptr || command->type != Type::command) {
        return -1;
    }
    // A start while acquiring, and a stop while not, raise nothing.
    const bool starts = command->event == 0;
    if (acquiring_ == starts) {
        return -1;
    }
    acquiring_ = starts;
    std::uint8_t &notification = notification_[static_cast<std::size_t>(command->event)];
    if (notification == 0) {
        return -1;
    }
    if (notification == 2) {
        notification = 0; // Once: back to Off after this event
    }
    return command->event;
}

} // namespace standard
} // namespace tync_sim
