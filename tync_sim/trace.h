// Call trace: when TYNC_SIM_TRACE names a file, every call into the library,
// every observer call and every misuse report appends one line to it, e.g.
//   run_command null "AcquisitionStop" -> -4
// A call is described by a Call, which keeps its arguments as they came and
// formats them only when a line is written or a misuse is reported, so that
// neither costs anything while tracing is off and the client errs nowhere.
#ifndef TYNC_SIM_TRACE_H
#define TYNC_SIM_TRACE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "handles.h"

namespace tync_sim {

// Writes one whole line (ending in a line feed) to standard error.
void write_error_line(const std::string &line);

// Appends text to out in double quotes, escaping '"', '\' and control bytes
// (\xNN) so that the result stays on one line; other bytes are kept as they
// are, so that what reached the library can be compared verbatim.
void append_quoted(std::string *out, const char *text);

// One call into the library, or one call of an observer, with its arguments
// in call order.
class Call {
public:
    explicit Call(const char *operation) : operation_(operation) {}

    // Recording an argument only stores it: these run on every call.
    Call &text(const char *value) { return add({Arg::text_arg, value, nullptr, 0, false}); } // "quoted", or null
    Call &number(long long value) { return add({Arg::number_arg, nullptr, nullptr, value, false}); } // decimal
    Call &pointer(const void *value) { return add({Arg::pointer_arg, value, nullptr, 0, false}); }   // ptr, or null
    // A camera handle, named as describe_handle names it: camera_id is the
    // camera's ID when the handle is open in the running session, else null.
    Call &handle(const void *value, const char *camera_id, Sessions sessions)
    {
        return add({Arg::handle_arg, value, camera_id, sessions.latest, sessions.running});
    }

    // "operation arg arg ...", as the trace writes it.
    std::string str() const;

private:
    struct Arg {
        enum Kind : std::uint8_t { text_arg, number_arg, pointer_arg, handle_arg } kind;
        const void *value;
        const char *camera_id;
        long long number; // a number, or for a handle the latest session
        bool running;     // for a handle: that session is running
    };
    static constexpr int kMaxArgs = 4;

    Call &add(const Arg &arg)
    {
        if (count_ < kMaxArgs) {
            args_[count_++] = arg;
        }
        return *this;
    }

    const char *operation_;
    Arg args_[kMaxArgs]; // the first count_ are set
    int count_ = 0;
};

// The trace file of one session. open() reads nothing from the environment:
// the library hands it the path it read once, at the session's start. Writes
// never block and never raise SIGPIPE: a file that cannot be opened or
// written gives one warning line on standard error, and tracing stops until
// the next open().
class Trace {
public:
    // Closes the file before, then opens path for appending; null or empty
    // turns tracing off.
    void open(const char *path);
    bool on() const { return on_.load(std::memory_order_relaxed); }
    // Writes line and a line feed in one write, complete in the file when
    // this returns. Lines of different threads never tear.
    void write(std::string line);

private:
    void fail(const char *what, int error);
    void close_file();

    std::mutex mutex_; // guards everything below, and orders lines
    std::atomic<bool> on_{false};
    int fd_ = -1;
    bool may_raise_sigpipe_ = false; // a pipe or socket
    std::string path_;
};

} // namespace tync_sim

#endif
