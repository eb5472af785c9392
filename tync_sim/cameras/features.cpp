// Camera features: the table every simulated camera shares, and the rules for
// setting enumerations and running commands.
#include "cameras/features.h"

#include <cstring>

#include "tync.h"

namespace tync_sim {

namespace {

// The order must match EventId: set_enum stores an entry's position, and that position later
// indexes notify_. "FrameStart" is entry 2, the value of event_frame_start.
const char *const kEventEntries[] = {"AcquisitionStart", "AcquisitionEnd", "FrameStart", "ExposureEnd"};
// In the order of Notification, because set_enum casts the position straight to the stored value:
// "Once" is entry 2, notification_once.
const char *const kNotificationEntries[] = {"Off", "On", "Once"};

constexpr std::size_t kNoEntries = 0;
constexpr int kNoEvent = -1;

} // namespace

// name, type, entries, entry count, default entry, per selected event, event
const FeatureDesc kFeatures[] = {
    {"EventSelector", FeatureType::enumeration, kEventEntries, event_count, event_acquisition_start, false, kNoEvent},
    {"EventNotification", FeatureType::enumeration, kNotificationEntries, 3, notification_off, true, kNoEvent},
    {"EventAcquisitionStart", FeatureType::event, nullptr, kNoEntries, 0, false, event_acquisition_start},
    {"EventAcquisitionEnd", FeatureType::event, nullptr, kNoEntries, 0, false, event_acquisition_end},
    {"EventFrameStart", FeatureType::event, nullptr, kNoEntries, 0, false, event_frame_start},
    {"EventExposureEnd", FeatureType::event, nullptr, kNoEntries, 0, false, event_exposure_end},
    {"AcquisitionStart", FeatureType::command, nullptr, kNoEntries, 0, false, event_acquisition_start},
    {"AcquisitionStop", FeatureType::command, nullptr, kNoEntries, 0, false, event_acquisition_end},
};
const std::size_t kFeatureCount = sizeof kFeatures / sizeof kFeatures[0];

int find_feature(const char *name)
{
    // The first byte is compared before the call: every call on a camera
    // looks its feature up here, and it tells apart the names that do not
    // begin with "E" (six of the eight do).
    for (std::size_t i = 0; i < kFeatureCount; ++i) {
        if (kFeatures[i].name[0] == name[0] && std::strcmp(kFeatures[i].name, name) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int event_feature(int event)
{
    for (std::size_t i = 0; i < kFeatureCount; ++i) {
        // The type is checked too because a command carries the same event number as the event
        // feature it makes signal: AcquisitionStart and EventAcquisitionStart both hold
        // event_acquisition_start.
        if (kFeatures[i].type == FeatureType::event && kFeatures[i].event == event) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

CameraFeatures::CameraFeatures()
{
    // value_ is indexed by table position, so a table that outgrows the array stops the build
    // instead of writing past its end.
    static_assert(sizeof kFeatures / sizeof kFeatures[0] <= std::tuple_size<decltype(value_)>::value,
                  "value_ must hold every feature");
    for (std::size_t i = 0; i < kFeatureCount; ++i) {
        value_[i] = kFeatures[i].default_entry;
    }
    notify_.fill(notification_off);
}

std::int32_t CameraFeatures::set_enum(const char *feature, const char *entry)
{
    const int index = find_feature(feature);
    if (index < 0) {
        return TYNC_ERR_NOT_FOUND;
    }
    const FeatureDesc &desc = kFeatures[index];
    if (desc.type != FeatureType::enumeration) {
        return TYNC_ERR_WRONG_TYPE;
    }
    for (std::size_t e = 0; e < desc.entry_count; ++e) {
        if (std::strcmp(desc.entries[e], entry) == 0) {
            if (desc.per_selected_event) {
                // The selector's stored entry is the event number. After EventSelector is set to
                // "ExposureEnd" (3), setting EventNotification to "Once" writes 2 to notify_[3]
                // and leaves the other events' settings alone.
                notify_[value_[find_feature("EventSelector")]] = static_cast<std::uint8_t>(e);
            } else {
                value_[index] = e;
            }
            return TYNC_OK;
        }
    }
    return TYNC_ERR_INVALID_VALUE;
}

std::int32_t CameraFeatures::plan_command(const char *feature, int *signalled) const
{
    *signalled = -1;
    const int index = find_feature(feature);
    if (index < 0) {
        return TYNC_ERR_NOT_FOUND;
    }
    const FeatureDesc &desc = kFeatures[index];
    if (desc.type != FeatureType::command) {
        return TYNC_ERR_WRONG_TYPE;
    }
    const bool starts = desc.event == event_acquisition_start;
    // An event is raised only by a change of state: a stop (starts false) while acquiring_ is
    // already false compares equal and signals nothing, whatever its notification.
    if (acquiring_ != starts && notify_[desc.event] != notification_off) {
        *signalled = event_feature(desc.event);
    }
    return TYNC_OK;
}

// The name must be that of a command in the table: the index is not checked here, and -1 would
// read before the table. Plan first, since this changes both acquiring_ and notify_, which
// plan_command reads.
void CameraFeatures::run_command(const char *feature) noexcept
{
    const FeatureDesc &desc = kFeatures[find_feature(feature)];
    const bool starts = desc.event == event_acquisition_start;
    if (acquiring_ == starts) {
        // Returning here also keeps a "Once" notification armed for the next real change.
        return; // already in the state the command asks for
    }
    acquiring_ = starts;
    std::uint8_t &notify = notify_[desc.event];
    // "Once" is used up by this change of state, so the next one plans no event until the
    // notification is set again.
    if (notify == notification_once) {
        notify = notification_off;
    }
}

} // namespace tync_sim
