// Camera features: the GenICam-style feature model of one simulated camera,
// declared once in a table, and the state a camera keeps of it.
#ifndef TYNC_SIM_CAMERAS_FEATURES_H
#define TYNC_SIM_CAMERAS_FEATURES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace tync_sim {

enum class FeatureType { enumeration, command, event };

// Events a camera can report, in the order of EventSelector's entries.
enum EventId : int {
    event_acquisition_start,
    event_acquisition_end,
    event_frame_start,
    event_exposure_end,
    event_count
};

// EventNotification's entries.
enum Notification : std::uint8_t { notification_off, notification_on, notification_once };

struct FeatureDesc {
    const char *name;
    FeatureType type;
    const char *const *entries; // enumeration: its entries
    std::size_t entry_count;
    std::size_t default_entry;
    bool per_selected_event; // enumeration: its value belongs to the selected event
    int event;               // event feature: the event it signals; command: the event it raises
};

// The feature table shared by every camera.
extern const FeatureDesc kFeatures[];
extern const std::size_t kFeatureCount;

// Index of the feature with this name in kFeatures, or -1.
int find_feature(const char *name);

// Index of the Event<Name> feature that signals this event.
int event_feature(int event);

// The feature values of one camera. Not thread-safe: the library's lock
// guards it.
class CameraFeatures {
public:
    CameraFeatures();

    // Selects an entry of an enumeration feature.
    std::int32_t set_enum(const char *feature, const char *entry);

    // What running a command feature would do, without doing it: the status
    // it answers, and in *signalled the index of the event feature that it
    // would make signal, or -1 when it raises no event. The camera acquires
    // from AcquisitionStart to AcquisitionStop: a start while it acquires,
    // and a stop while it does not, succeed and raise nothing.
    std::int32_t plan_command(const char *feature, int *signalled) const;

    // Runs a command that plan_command answered TYNC_OK for. Cannot fail, so
    // that the library can prepare what may fail first.
    void run_command(const char *feature) noexcept;

private:
    std::array<std::size_t, 16> value_{};            // per feature: enumeration entry
    std::array<std::uint8_t, event_count> notify_{}; // per event: Notification
    bool acquiring_ = false;
};

} // namespace tync_sim

#endif
