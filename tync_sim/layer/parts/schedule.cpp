// In front of a library that TYNC_NEXT names, a schedule holds that
// library's observer calls back to the later points it chooses: after some
// more calls into the library, or the shutdown. They are then made on the
// layer's own thread, one at a time and in the order the library made them.
// The earliest point cannot be made for it: a call the schedule puts before
// the command returns is passed on as the library makes it.
#include "layer/parts/schedule.h"

#include <iterator>
#include <new>
#include <string>
#include <system_error>

#include "cameras/simulated_cameras.h"
#include "layer/layer.h"

namespace tync_sim {

bool HeldCalls::start(const Schedule &schedule) noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
    unreleased_ = held_.end();
    calls_answered_ = 0;
    points_.start(schedule, true);
    try {
        thread_.start();
    } catch (const std::system_error &) {
        return false;
    }
    holding_.store(true);
    return true;
}

bool HeldCalls::hold(const Registration *registration, const char *feature) noexcept
{
    std::string note;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const Point point = points_.next();
        if (point.kind == Point::Kind::eager || point.kind == Point::Kind::as_raised) {
            return false;
        }
        try {
            held_.push_back(
                Held{registration, feature,
                     point.kind == Point::Kind::at_shutdown ? kAtShutdown : calls_answered_ + point.later_calls, this});
            if (unreleased_ == held_.end()) {
                unreleased_ = std::prev(held_.end());
            }
            note = "schedule " + std::string(feature) + " " + point.describe();
        } catch (const std::bad_alloc &) {
            return false; // made now, as the library makes it
        }
    }
    trace_->write([&] { return note; });
    recorder_->comment(note);
    return true;
}

void HeldCalls::release(bool all) noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!all) {
        ++calls_answered_;
    }
    // A call let go lets go every call held before it: they keep their order.
    auto last = held_.end();
    for (auto held = unreleased_; held != held_.end(); ++held) {
        if (all || (held->release_at != kAtShutdown && held->release_at <= calls_answered_)) {
            last = held;
        }
    }
    if (last == held_.end()) {
        return;
    }
    PreparedDelivery ready;
    for (auto held = unreleased_; held != std::next(last); ++held) {
        try {
            ready.push_back(Delivery{
                held->registration->camera, held->feature.c_str(), {Observer{make_held_call, &*held}}, {}, true});
        } catch (const std::bad_alloc &) {
            // Made now, on this thread, rather than lost.
            pass_on_(held->registration, held->feature.c_str());
        }
    }
    unreleased_ = std::next(last);
    thread_.post(&ready);
}

void HeldCalls::stop_holding() noexcept
{
    release(true);
    thread_.stop(); // makes every call released
    holding_.store(false);
    const std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
    unreleased_ = held_.end();
}

void HeldCalls::make_held_call(tync_handle, const char *feature, void *context)
{
    const Held *held = static_cast<const Held *>(context);
    held->owner->pass_on_(held->registration, feature);
}

void note_schedule(Trace *trace, Recorder *recorder) noexcept
{
    try {
        const std::string notes = cameras::SimulatedCameras::take_schedule_notes();
        for (std::size_t begin = 0; begin < notes.size();) {
            const std::size_t end = notes.find('\n', begin);
            std::string note = "schedule " + notes.substr(begin, end - begin);
            trace->write([&] { return note; });
            recorder->comment(note);
            begin = end == std::string::npos ? notes.size() : end + 1;
        }
    } catch (const std::bad_alloc &) {
        // The notes are lost; the events keep their points.
    }
}

} // namespace tync_sim
