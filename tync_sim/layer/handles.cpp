// Camera handles: issuing them, and telling a stale one from a forged one.
// How a handle is named in a line is calls/call.cpp's.
#include "layer/handles.h"

#include <utility>

namespace tync_sim {

namespace {

constexpr std::uint64_t kTag = 0xB;

std::uint64_t token_of(const void *value)
{
    return reinterpret_cast<std::uintptr_t>(value);
}

} // namespace

IssuedHandles::Session *IssuedHandles::latest(std::uint64_t session)
{
    return !sessions_.empty() && sessions_.back().number == session ? &sessions_.back() : nullptr;
}

void IssuedHandles::reserve(std::uint64_t session)
{
    Session *current = latest(session);
    if (current == nullptr) {
        // A session number met again (after the numbers wrapped) starts anew.
        Session fresh{session, {}};
        fresh.cameras.reserve(1);
        sessions_.push_back(std::move(fresh));
        if (sessions_.size() > kRememberedSessions) {
            sessions_.pop_front();
        }
        return;
    }
    if (current->cameras.size() == current->cameras.capacity()) {
        current->cameras.reserve(current->cameras.size() * 2);
    }
}

bool IssuedHandles::full(std::uint64_t session) const
{
    return !sessions_.empty() && sessions_.back().number == session &&
           sessions_.back().cameras.size() >= kMaxOpensPerSession;
}

void *IssuedHandles::issue(std::uint64_t session, std::string &&camera_id) noexcept
{
    Session *current = latest(session);
    const std::uint64_t ordinal = current->cameras.size();
    current->cameras.push_back(std::move(camera_id)); // room was reserved: a move cannot fail
    const std::uint64_t token = (session << 28) | (ordinal << 4) | kTag;
    // A token, not an address: the library never dereferences it.
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(token)); // NOLINT(performance-no-int-to-ptr)
}

bool IssuedHandles::find(const void *value, std::uint64_t *session, const char **camera_id) const
{
    const std::uint64_t token = token_of(value);
    if ((token & 0xF) != kTag) {
        return false;
    }
    const std::uint64_t number = token >> 28;
    const std::uint64_t ordinal = (token >> 4) & (kMaxOpensPerSession - 1);
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
        if (it->number == number) {
            if (ordinal >= it->cameras.size()) {
                return false; // that session opened fewer cameras
            }
            *session = number;
            *camera_id = it->cameras[ordinal].c_str();
            return true;
        }
    }
    return false;
}

} // namespace tync_sim
