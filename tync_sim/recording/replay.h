// Replay: with TYNC_SIM='replay=FILE' the simulated cameras play the library
// that a recording (format.h) was made against. The layer matches each
// client call against the recording (match), then calls down as always; the
// seven operations here answer as the matched call was answered (its status,
// the records and count a listing stored, the handle an open stored) and
// deliver each recorded observer call on their own event thread once the
// call it came after has been traced (release_events).
//
// Calls are matched per thread, in order: a thread's first call takes the
// first recorded thread, in the order of the recording's thread numbers, not
// yet taken whose next call is the same; from then on each of its calls must
// be its recorded thread's next one. How threads interleave may differ from
// the recording.
#ifndef TYNC_SIM_RECORDING_REPLAY_H
#define TYNC_SIM_RECORDING_REPLAY_H

#include <cstdint>
#include <string>

#include "recording/format.h"
#include "tync.h"

namespace tync_sim {
namespace replay {

// Reads the recording at path for the sessions to come; a recording already
// loaded from the same path goes on where it stands. False with a line of
// text saying which line of the file is wrong, and how.
bool load(const std::string &path, std::string *problem);

// How a call compares with the recording.
enum class Match : std::uint8_t { same, diverged, after_divergence };

// Matches a call, as Call::str(Call::Form::recording) writes it, against
// what the recording holds next for the calling thread; on a divergence,
// *recorded says what that was. The first divergence ends the replay: every
// later call answers after_divergence.
Match match(const std::string &call, std::string *recorded);

// The call this thread's latest match took, or null.
const recording::Call *current();

// Checks the status a call was answered with against the recording's; on a
// difference, ends the replay and returns false with what the recording holds.
bool answered(std::int32_t status, std::string *recorded);

std::int32_t startup(void *reserved);
void shutdown();
std::int32_t list_cameras(tync_camera_info *cameras, std::uint32_t capacity, std::uint32_t *found,
                          std::uint32_t entry_size);
std::int32_t open_camera(const char *id, std::uint32_t access, tync_handle *camera);
std::int32_t set_enum_feature(tync_handle camera, const char *feature, const char *entry);
std::int32_t register_feature_observer(tync_handle camera, const char *feature, tync_observer observer, void *context);
std::int32_t run_command(tync_handle camera, const char *feature);
// Queues the observer calls recorded after this thread's latest call.
void release_events() noexcept;

} // namespace replay
} // namespace tync_sim

#endif
