// In front of a library that TYNC_NEXT names, a schedule holds that
// library's observer calls back to the later points it chooses: after some
// more calls into the library, or the shutdown. They are then made on the
// layer's own thread, one at a time and in the order the library made them.
// The earlier points cannot be made for it: a call the schedule puts before
// the command returns, or as it returns, is passed on as the library makes it.
#include <iterator>
#include <new>
#include <string>
#include <system_error>

#include "layer/layer.h"

namespace tync_sim {

bool Layer::start_holding(const Schedule &schedule) noexcept
{
    const std::lock_guard<std::mutex> lock(held_mutex_);
    held_.clear();
    unreleased_ = held_.end();
    calls_answered_ = 0;
    points_.start(schedule);
    try {
        held_events_.start();
    } catch (const std::system_error &) {
        return false;
    }
    holding_.store(true);
    return true;
}

bool Layer::hold(const Registration *registration, const char *feature) noexcept
{
    std::string note;
    {
        const std::lock_guard<std::mutex> lock(held_mutex_);
        const Point point = points_.next();
        if (point.kind == Point::Kind::eager || point.kind == Point::Kind::as_raised) {
            return false;
        }
        try {
            held_.push_back(HeldObserverCall{
                registration, feature,
                point.kind == Point::Kind::at_shutdown ? kAtShutdown : calls_answered_ + point.later_calls});
            if (unreleased_ == held_.end()) {
                unreleased_ = std::prev(held_.end());
            }
            note = "schedule " + std::string(feature) + " " + point.describe();
        } catch (const std::bad_alloc &) {
            return false; // made now, as the library makes it
        }
    }
    trace_.write([&] { return note; });
    recorder_.comment(note);
    return true;
}

void Layer::release_held(bool all) noexcept
{
    const std::lock_guard<std::mutex> lock(held_mutex_);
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
            pass_on(held->registration, held->feature.c_str(), false);
        }
    }
    unreleased_ = std::next(last);
    held_events_.post(&ready);
}

void Layer::stop_holding() noexcept
{
    if (!holding_.load()) {
        return;
    }
    release_held(true);
    held_events_.stop(); // makes every call released
    holding_.store(false);
    const std::lock_guard<std::mutex> lock(held_mutex_);
    held_.clear();
    unreleased_ = held_.end();
}

void Layer::make_held_call(tync_handle, const char *feature, void *context)
{
    layer().pass_on(static_cast<const HeldObserverCall *>(context)->registration, feature, false);
}

} // namespace tync_sim
