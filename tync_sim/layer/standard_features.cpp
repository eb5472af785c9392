// The standard features, and the camera model that follows them.
#include "layer/standard_features.h"

#include <cstring>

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

} // namespace

const Feature *find(const char *name)
{
    for (const Feature &feature : kFeatures) {
        if (std::strcmp(feature.name, name) == 0) {
            return &feature;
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

void CameraModel::set_enum(const char *feature, const char *entry)
{
    if (std::strcmp(feature, "EventSelector") == 0) {
        const int event = entry_index(kEventEntries, kEventCount, entry);
        selected_ = event >= 0 ? event : selected_;
    } else if (std::strcmp(feature, "EventNotification") == 0) {
        const int value = entry_index(kNotificationEntries, 3, entry);
        if (value >= 0) {
            notification_[static_cast<std::size_t>(selected_)] = static_cast<std::uint8_t>(value);
        }
    }
}

int CameraModel::run_command(const char *feature)
{
    const Feature *command = find(feature);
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
