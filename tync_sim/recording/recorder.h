// Recording: while TYNC_RECORD names a file, the layer writes every call a
// client makes, what the library handed back, and every observer call to it
// (format.h), in front of the simulated cameras or of the library TYNC_NEXT
// names.
//
// Each call takes its place in the file when it begins, and an observer call
// when it begins, tied to the latest call to have begun then: during it, or
// after it had returned. A line is written once it is complete and every
// line placed before it has been written, so the file holds the run in the
// order things began, whatever order they ended in. A shutdown's line, and
// those of the observer calls made during it, are complete when they begin:
// a run that hangs in its shutdown still shows where.
//
// Writing never changes a run, and a call never waits for it: lines go to a
// queue of the recorder's own, which is written as far as the file takes it
// without waiting (a FIFO's reader may lag). Only the shutdown, a startup
// that moves the recording to another file, and the process's exit wait for
// the rest, for as long as the reader keeps taking it. A file that
// cannot be opened or written, or a queue that grows past kMaxQueuedBytes,
// gives one warning on standard error and ends the recording at a whole
// line; it is not taken up again while TYNC_RECORD names the same file.
#ifndef TYNC_SIM_RECORDING_RECORDER_H
#define TYNC_SIM_RECORDING_RECORDER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "calls/call.h"
#include "output/output_file.h"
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

// Which recorded call made a registration: the K-th call of thread N of one
// recording file.
struct RecordedCallId {
    unsigned file = 0; // which file of the process: 0 when none was being written
    unsigned thread = 0;
    unsigned call = 0;
};

// How the library below made an observer call amiss, where a replay can
// make it so again and the layer check it as it checked the run's: with
// another feature or handle than its registration's, which the layer
// reported and replaced with the registration's; or for a registration the
// library had answered with a failure, which the layer reported and did not
// pass on. The observer line says so.
struct CalledAmiss {
    bool other_feature = false;
    const char *feature = nullptr; // the feature it passed then (null or another)
    bool other_handle = false;     // a handle that its open did not store
    bool unregistered = false;     // of a failed registration: not passed on
};

class Recorder {
public:
    // Lines the queue may hold before the recording gives up.
    static constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;
    // How long a shutdown waits for a pipe's reader that takes nothing more.
    static constexpr int kReaderStallMs = 10000;

    // Called by each tync_startup, with the path of the recording that
    // session replays (or empty): a session goes on in the file that
    // TYNC_RECORD names when the last one was recorded there; otherwise the
    // file is opened emptied, and a recording begins. Unset, nothing is
    // recorded. False, after one line on standard error, when TYNC_RECORD
    // names the recording being replayed, which is never written over.
    // TYNC_RECORD's %p stands for the process's ID. A file that the last
    // guard() named, one loaded in the process, or one that another process
    // writes into is refused untouched, with one line on standard error, and
    // nothing is recorded while TYNC_RECORD names it.
    bool start(const std::string &replayed) noexcept;
    bool on() const { return on_.load(std::memory_order_relaxed); }
    // The files that other settings read or write, for the next start.
    void guard(std::vector<OtherFile> others) noexcept;
    // The file being recorded into (paused or not); unknown when none is.
    FileId file() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return on_.load() ? id_ : FileId();
    }

    // The calling thread begins a call: it takes its place. Every begin is
    // ended by call() or shutdown() with the same Call. Without a recording
    // it returns at once, inline: every call of a session comes here.
    void begin(const Call *call) noexcept
    {
        if (on()) {
            begin_recorded(call);
        }
    }
    // The call the calling thread has begun last, as the recording numbers
    // it; a registration keeps it.
    RecordedCallId current() const noexcept;

    // Ends a call: its line, its status, and its outcome. A place taken
    // before the recording ended is void with it.
    void call(const Call &call, std::int32_t status, const Outcome &outcome) noexcept
    {
        if (on()) {
            call_recorded(call, status, outcome);
        }
    }
    // The calling thread's outermost call has returned to its caller: till
    // then the call is still running, as the client sees it, so that an
    // observer call the call waits for once its line is written (a
    // schedule's earliest point) is placed during it, and returned within it.
    void returned() noexcept
    {
        if (on()) {
            returned_recorded();
        }
    }
    // A comment line ("# text"), in the place of a call that begins now.
    void comment(const std::string &text) noexcept;
    // Ends a shutdown, and waits until the file has what was recorded.
    void shutdown(const Call &call) noexcept;

    // An observer call, from its beginning to its return.
    struct ObserverCall {
        bool recorded = false;
        std::uint64_t slot = 0;
        unsigned thread = 0; // the call it came during or after
        unsigned call = 0;
        bool during = false;
    };
    ObserverCall observer_begins(RecordedCallId registration, const char *camera_id, const char *feature,
                                 const CalledAmiss &given = CalledAmiss()) noexcept;
    void observer_returns(const ObserverCall &observer) noexcept;

    // In a forked child, on its one thread: the file and what is queued for
    // it are the parent's, and nothing more is recorded here.
    void leave_to_parent() noexcept { on_.store(false); }
    // Writes what is queued, waiting for a pipe's reader as a shutdown does.
    void drain() noexcept;
    // After a shutdown's drain: lets go of a regular file's descriptor, so
    // that a process that unloads and loads the library keeps none. The
    // recording goes on: the next startup that names the same file, or a
    // line recorded before it, opens it again to append.
    void pause() noexcept;

private:
    // begin() and call() with a recording on.
    void begin_recorded(const Call *call) noexcept;
    void call_recorded(const Call &call, std::int32_t status, const Outcome &outcome) noexcept;
    void returned_recorded() noexcept;
    struct Slot {
        std::string text; // the line or lines, without the last line feed
        bool done = false;
    };
    struct ThreadCalls {
        unsigned began = 0;            // calls begun
        std::vector<unsigned> running; // the calls not yet ended, by number
    };

    void end(const Call *call, std::string &&body) noexcept;
    // The calling thread's record is of this recorder's current file.
    bool mine() const noexcept;
    std::uint64_t take_slot(); // with mutex_ held; throws std::bad_alloc
    void fill(std::uint64_t slot, std::string &&text) noexcept;
    void flush() noexcept; // with mutex_ held
    void flush_open() noexcept;
    int reopen() noexcept; // a paused file, to append; 0 or the error
    // With mutex_ held, as every function below.
    void give_up(const char *what, int error) noexcept;
    void refuse(const std::string &why) noexcept; // the file is not to be written at all
    void close() noexcept;

    mutable std::mutex mutex_; // guards everything below
    std::atomic<bool> on_{false};
    OutputFile file_;
    std::string path_; // as TYNC_RECORD named it when the file was opened
    FileId id_;        // the file it named then
    std::vector<OtherFile> others_;
    std::string failed_path_; // a file whose recording ended in a failure: not taken up again
    unsigned file_number_ = 0;
    std::vector<ThreadCalls> threads_; // by thread number, from 1
    unsigned last_thread_ = 0;         // the call begun last: tN#K
    unsigned last_call_ = 0;
    bool last_is_shutdown_ = false;
    std::deque<Slot> slots_; // not yet written, in the order they began
    std::uint64_t first_slot_ = 0;
    std::size_t queued_bytes_ = 0;
    std::string out_;          // whole lines made ready, from out_done_ not yet written
    std::size_t out_done_ = 0; // bytes of out_ written
    bool closing_ = false;     // given up: only the rest of a line begun is still written
    bool paused_ = false;      // file_ closed by pause(); on_ stays
};

} // namespace tync_sim

#endif
