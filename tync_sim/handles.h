// Camera handles: a handle is a token that names a camera and the library
// session that opened it, never the address of an object. So no two sessions
// hand out the same handle, a handle from an earlier session is recognised as
// such instead of being mistaken for a new one that reuses its memory, and a
// value the library never issued is told apart from both.
//
// Layout of the 64-bit token, high to low: the session's number (28 bits,
// counted from 1 by each successful tync_startup of the process and wrapping
// after 268,435,455 sessions), the camera's number (32 bits), and the tag 0xB
// (4 bits; odd, so never the address of an aligned object).
#ifndef TYNC_SIM_HANDLES_H
#define TYNC_SIM_HANDLES_H

#include <cstdint>
#include <string>

namespace tync_sim {

static_assert(sizeof(void *) == 8, "handles are 64-bit tokens");

constexpr std::uint32_t kMaxSession = (std::uint32_t{1} << 28) - 1;

// The session after this one, skipping 0.
constexpr std::uint32_t next_session(std::uint32_t session)
{
    return session >= kMaxSession ? 1 : session + 1;
}

inline void *make_handle(std::uint32_t session, std::uint32_t camera)
{
    const std::uint64_t token = (std::uint64_t{session} << 36) | (std::uint64_t{camera} << 4) | 0xB;
    // A token, not an address: the library never dereferences it.
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(token)); // NOLINT(performance-no-int-to-ptr)
}

// True when value has the form of a handle; then *session and *camera say
// which session issued it for which camera.
inline bool decode_handle(const void *value, std::uint32_t *session, std::uint32_t *camera)
{
    const std::uint64_t token = reinterpret_cast<std::uintptr_t>(value);
    *session = static_cast<std::uint32_t>(token >> 36);
    *camera = static_cast<std::uint32_t>(token >> 4);
    return (token & 0xF) == 0xB && *session != 0;
}

// Where the library stands, as far as naming a handle needs it.
struct Sessions {
    std::uint32_t latest = 0; // the number of the latest session begun, 0 before the first
    bool running = false;     // that session is running
};

// How the trace and misuse reports name a handle:
//   null                   the null handle
//   [SIM-3]                open in the running session (camera_id names it)
//   [SIM-3 of session 2]   issued by an earlier session, or by the latest one
//                          after its shutdown began
//   [unknown 0x1234]       never issued by the library
std::string describe_handle(const void *value, const char *camera_id, Sessions sessions);

// True when value is a handle issued by a session that is no longer running.
bool is_stale_handle(const void *value, Sessions sessions);

} // namespace tync_sim

#endif
