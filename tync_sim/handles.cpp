// Camera handles: how a handle is told to be stale or unknown, and named.
#include "handles.h"

#include <cstdio>

#include "discovery.h"

namespace tync_sim {

// Tells handles of ended sessions from unknown values and words them for messages. With session 3
// the latest and running, a handle of session 2 is stale; once 3 has ended, its handles are too,
// while one claiming session 4 is unknown.
bool is_stale_handle(const void *value, Sessions sessions)
{
    std::uint32_t session = 0;
    std::uint32_t camera = 0;
    return decode_handle(value, &session, &camera) && session <= sessions.latest &&
           !(sessions.running && session == sessions.latest);
}

std::string describe_handle(const void *value, const char *camera_id, Sessions sessions)
{
    if (value == nullptr) {
        return "null";
    }
    // A caller that knows the camera's ID gets it back in brackets, without the value being
    // decoded.
    if (camera_id != nullptr) {
        return std::string("[") + camera_id + "]";
    }
    std::uint32_t session = 0;
    std::uint32_t camera = 0;
    if (is_stale_handle(value, sessions) && decode_handle(value, &session, &camera)) {
        return "[" + std::string(CameraDirectory::kIdPrefix) + std::to_string(camera) + " of session " +
               std::to_string(session) + "]";
    }
    char text[40];
    std::snprintf(text, sizeof text, "[unknown 0x%llx]",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
    return text;
}

} // namespace tync_sim
