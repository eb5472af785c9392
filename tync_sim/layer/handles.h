// Camera handles: a handle is a token that names the library session that
// issued it and which of that session's opens it came from, never the address
// of an object. So no two sessions hand out the same handle, a handle from an
// earlier session is recognised as such instead of being mistaken for a new
// one that reuses its memory, and a value the library never issued is told
// apart from both.
//
// Layout of the 64-bit token, high to low: the session's number (36 bits,
// counted from 1 by each successful tync_startup of the process), the open's
// number within its session (24 bits, from 0: the first camera that session
// opened, the second, ...), and the tag 0xB (4 bits; odd, so never the
// address of an aligned object). Session numbers are unique for the first
// 68,719,476,735 sessions of a process (more than two years of restarting the
// library once a millisecond), then start again from 1. One session can open
// 16,777,216 different cameras; the next open answers TYNC_ERR_OUT_OF_MEMORY.
#ifndef TYNC_SIM_LAYER_HANDLES_H
#define TYNC_SIM_LAYER_HANDLES_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tync_sim {

static_assert(sizeof(void *) == 8, "handles are 64-bit tokens");

constexpr std::uint64_t kMaxSession = (std::uint64_t{1} << 36) - 1;
constexpr std::uint32_t kMaxOpensPerSession = std::uint32_t{1} << 24;

// The session after this one, skipping 0.
constexpr std::uint64_t next_session(std::uint64_t session)
{
    return session >= kMaxSession ? 1 : session + 1;
}

// The handles the library issued in the latest kRememberedSessions sessions
// that opened a camera, the running one among them, so that a stale handle
// can be told from a forged one. Not thread-safe: the
// library's lock guards it.
class IssuedHandles {
public:
    static constexpr std::size_t kRememberedSessions = 256;

    // Makes room for one more handle of this session, so that issue() cannot
    // fail. Throws std::bad_alloc, and then nothing has changed.
    void reserve(std::uint64_t session);
    // The next handle of this session, for the camera with this ID. Call
    // reserve() first.
    void *issue(std::uint64_t session, std::string &&camera_id) noexcept;
    // Whether this session may issue another handle.
    bool full(std::uint64_t session) const;

    // True when value is a handle the library remembers issuing; then
    // *session and *camera_id say which session issued it for which camera
    // (the ID lives until the next reserve()).
    bool find(const void *value, std::uint64_t *session, const char **camera_id) const;

private:
    struct Session {
        std::uint64_t number;
        std::vector<std::string> cameras; // the camera of each open, by ID, in order
    };
    Session *latest(std::uint64_t session);

    std::deque<Session> sessions_; // oldest first
};

} // namespace tync_sim

#endif
