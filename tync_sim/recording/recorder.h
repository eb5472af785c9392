// Recording: while TYNC_RECORD names a file, the layer writes every call a
// client makes, what the library handed back, and every observer call to it
// (format.h), in front of the simulated cameras or of the library TYNC_NEXT
// names. Writing it never changes a run: it is the trace's writer, with the
// same promises (trace.h).
#ifndef TYNC_SIM_RECORDING_RECORDER_H
#define TYNC_SIM_RECORDING_RECORDER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "layer/trace.h"
#include "tync.h"

namespace tync_sim {

// What a call handed back beyond its status, for the recording.
struct Outcome {
    bool injected = false; // TYNC_SIM's fail.* answered the call
    // A listing: what it stored in *found (when found is set) and the
    // records it filled.
    const std::uint32_t *found = nullptr;
    const tync_camera_info *cameras = nullptr;
    std::uint32_t filled = 0;
    // An open that answered 0: the ID of the camera whose handle it stored,
    // or null when it stored a null handle.
    bool opened = false;
    const char *handle_id = nullptr;
};

// Which recorded call made a registration: the K-th call of thread N.
struct RecordedCallId {
    unsigned thread = 0;
    unsigned call = 0;
};

class Recorder {
public:
    // Called by each tync_startup: a session goes on in the file that
    // TYNC_RECORD names when the last one was recorded there; otherwise the
    // file is opened emptied, and a recording begins. Unset, nothing is
    // recorded.
    void start() noexcept;
    bool on() const { return writer_.on(); }

    // The identity the calling thread's next call will have.
    static RecordedCallId next_call() noexcept;

    // Writes one call's lines: the call, its status, and its outcome.
    void call(const Call &call, std::int32_t status, const Outcome &outcome) noexcept;
    void shutdown() noexcept;
    // Writes one observer call: the registration's call, the camera, the feature.
    void observer(RecordedCallId registration, const char *camera_id, const char *feature) noexcept;

private:
    void write_call(const Call &call, const std::int32_t *status, const Outcome *outcome) noexcept;

    Trace writer_{"the recording"};
    std::string path_; // as TYNC_RECORD named it when the file was opened
};

} // namespace tync_sim

#endif
