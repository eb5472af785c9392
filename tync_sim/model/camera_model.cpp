// The camera model's transitions.
#include "model/camera_model.h"

#include <cstddef>

#include "tync.h"

namespace tync_sim {
namespace standard {

std::int32_t CameraModel::set_enum(const Feature *feature, const char *entry)
{
    if (feature == nullptr) {
        return TYNC_ERR_NOT_FOUND;
    }
    if (feature->type != Type::enumeration) {
        return TYNC_ERR_WRONG_TYPE;
    }
    const int value = entry_index(*feature, entry);
    if (value < 0) {
        return TYNC_ERR_INVALID_VALUE;
    }
    // Features are told apart by address, so the pointer must point into kFeatures itself; a
    // copied row would get TYNC_OK but change nothing.
    if (feature == &kEventSelector) {
        selected_ = value;
    } else if (feature == &kEventNotification) {
        notification_[static_cast<std::size_t>(selected_)] = static_cast<std::uint8_t>(value);
        // The bit outlives a later Off: with FrameStart selected (2), On or Once sets 1u << 2, and
        // nothing here clears it.
        if (value != notification_off) {
            ever_notified_ = static_cast<std::uint8_t>(ever_notified_ | 1u << selected_);
        }
    }
    return TYNC_OK;
}

int CameraModel::signals(const Feature *command) const
{
    // One comparison covers both idle cases: a start while acquiring (true == true) and a stop
    // while idle (false == false).
    if (command == nullptr || command->type != Type::command || acquiring_ == command->starts) {
        return kNoEvent;
    }
    return command->event;
}

int CameraModel::raises(const Feature *command) const
{
    const int event = signals(command);
    // kNoEvent is -1 and must not reach the index below.
    if (event == kNoEvent) {
        return kNoEvent;
    }
    return notification_[static_cast<std::size_t>(event)] != notification_off ? event : kNoEvent;
}

int CameraModel::run_command(const Feature *command) noexcept
{
    // Asked before acquiring_ changes; afterwards it would equal starts and no event would ever be
    // raised.
    const int raised = raises(command);
    if (command != nullptr && command->type == Type::command) {
        acquiring_ = command->starts;
    }
    if (raised != kNoEvent) {
        std::uint8_t &notification = notification_[static_cast<std::size_t>(raised)];
        if (notification == notification_once) {
            notification = notification_off;
        }
    }
    return raised;
}

} // namespace standard
} // namespace tync_sim
