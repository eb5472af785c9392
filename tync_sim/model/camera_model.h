// The camera model: the state of one camera as tync.h describes it (the
// event EventSelector selects, each event's EventNotification, whether the
// camera acquires) and which event each command raises, from the feature
// table (model/features.h). The simulated cameras keep one for each open
// camera; the layer follows each camera it opened with one, fed with the
// calls the library below answered 0, to know which events are due.
#ifndef TYNC_SIM_MODEL_CAMERA_MODEL_H
#define TYNC_SIM_MODEL_CAMERA_MODEL_H

#include <array>
#include <cstdint>

#include "model/features.h"

namespace tync_sim {
namespace standard {

// Small and copied whole: the layer keeps the model as it was before a call,
// to put it back if the call fails. Not thread-safe: its owner's lock
// guards it.
class CameraModel {
public:
    // A camera just opened: idle, each enumeration at its default
    // (EventSelector at AcquisitionStart, every event's notification Off).
    // Inline: the layer makes one for every call on a camera, to keep the
    // model as it was before the call.
    CameraModel() : selected_(kEventSelector.default_entry)
    {
        notification_.fill(static_cast<std::uint8_t>(kEventNotification.default_entry));
    }

    // Sets an enumeration to one of its entries (EventNotification: the
    // selected event's) and answers TYNC_OK; or changes nothing and answers
    // TYNC_ERR_NOT_FOUND for no standard feature (null), TYNC_ERR_WRONG_TYPE
    // for a feature that is no enumeration, TYNC_ERR_INVALID_VALUE for an
    // entry it does not have.
    std::int32_t set_enum(const Feature *feature, const char *entry);

    // The event that running the command now would raise, or kNoEvent;
    // changes nothing. A start while acquiring, and a stop while idle,
    // raise nothing; otherwise the command raises its event when that
    // event's notification is On or Once.
    int raises(const Feature *command) const;

    // The event that running the command now would raise were that event's
    // notification On, or kNoEvent: a start while idle, a stop while
    // acquiring. Changes nothing.
    int signals(const Feature *command) const;

    // Whether EventNotification has set event's notification On or Once at
    // any time since the camera was opened.
    bool ever_notified(int event) const { return (ever_notified_ >> event & 1u) != 0; }

    // Runs the command: the camera acquires or stops, and the event it
    // raised (raises()) is returned, its notification back to Off if it was
    // Once; or kNoEvent. A null feature, or one that is no command, changes
    // nothing.
    int run_command(const Feature *command) noexcept;

private:
    int selected_;
    std::array<std::uint8_t, kEventCount> notification_{}; // Notification
    std::uint8_t ever_notified_ = 0;                       // a bit for each event
    bool acquiring_ = false;
};
static_assert(kEventCount <= 8, "ever_notified_ keeps one bit for each event");

} // namespace standard
} // namespace tync_sim

#endif
