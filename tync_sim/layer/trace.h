// Call trace: when TYNC_SIM_TRACE names a file, every call into the library,
// every observer call, every misuse report and, under a schedule, where it
// put each event append one line to it, e.g.
//   run_command null "AcquisitionStop" -> -4
// A call is described by a Call, which keeps its arguments as they came and
// formats them only when a line is written or a misuse is reported, so that
// neither costs anything while tracing is off and the client errs nowhere.
//
// Nothing here may change a run: writing never blocks, never throws, never
// raises a signal in the client, never takes descriptors 0 to 2, and a line
// reaches the file whole or not at all.
#ifndef TYNC_SIM_LAYER_TRACE_H
#define TYNC_SIM_LAYER_TRACE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "layer/handles.h"
#include "layer/operations.h"
#include "output/output_file.h"

namespace tync_sim {

// The longest a call's text may grow. Its string arguments share all of it
// but 256 bytes, equally: one string is cut past 2,816 bytes, each of two
// past 1,408. A cut string ends in "... (strace's -s does the same), so that
// every line, report text included, stays under the 4,096 bytes that one
// write to a pipe delivers whole.
constexpr std::size_t kMaxCallText = 3072;

// Appends text to out in double quotes, escaping '"', '\' and control bytes
// (\xNN) so that the result stays on one line; other bytes are kept as they
// are, so that what reached the library can be compared verbatim. Past
// max_bytes of output the text is cut and the quote is followed by "...".
void append_quoted(std::string *out, const char *text, std::size_t max_bytes = kMaxCallText);
// The same without the quotes: false when the text was cut.
bool append_escaped(std::string *out, const char *text, std::size_t max_bytes);

// " -> status", as the line of a call that returns a status ends.
inline std::string arrow(std::int32_t status)
{
    return " -> " + std::to_string(status);
}

// One call into the library, or one call of an observer, with its arguments
// in call order.
class Call {
public:
    explicit Call(Operation operation) : operation_(operation_name(operation)), kind_(operation) {}
    bool is(Operation operation) const { return kind_ == operation; }

    // Recording an argument only stores it: these run on every call.
    Call &text(const char *value) { return add({Arg::text_arg, value, 0, {}}); }         // "quoted", or null
    Call &number(long long value) { return add({Arg::number_arg, nullptr, value, {}}); } // decimal
    Call &pointer(const void *value) { return add({Arg::pointer_arg, value, 0, {}}); }   // ptr, or null
    Call &handle(const HandleName &name) { return add({Arg::handle_arg, nullptr, 0, name}); }

    // How a call is written: as the trace writes it, at most about
    // kMaxCallText bytes long; or as a recording holds it, whole, with a
    // handle named by its camera's quoted ID (["SIM-0"], ["SIM-0" of
    // session 2]) and one the library never issued as [unknown], so that
    // nothing of it depends on an address.
    enum class Form : std::uint8_t { trace, recording };

    // "operation arg arg ...".
    std::string str(Form form = Form::trace) const;
    // The same into *out, replacing what it held: no allocation while its
    // capacity suffices.
    void write(std::string *out, Form form) const;

private:
    struct Arg {
        enum Kind : std::uint8_t { text_arg, number_arg, pointer_arg, handle_arg } kind;
        const void *value;
        long long number;
        HandleName handle;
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
    Operation kind_;
    Arg args_[kMaxArgs]; // the first count_ are set
    int count_ = 0;
};

// The trace file of one session. A file that cannot be opened or written,
// or a line that cannot be made for want of memory, gives one warning line
// on standard error, and tracing stops until the next open.
class Trace {
public:
    // what names the file in warnings, e.g. "the call trace".
    explicit Trace(const char *what = "the call trace") : what_(what) {}

    // Closes the file before, then opens the file that the environment
    // variable names, for appending or, with fresh, emptied first; unset or
    // empty turns writing off. On Windows the name is read and opened as a
    // wide string, so any path works.
    void open_named_by(const char *variable, bool fresh = false) noexcept;
    bool on() const { return on_.load(std::memory_order_relaxed); }
    // Lets go of a regular file's descriptor at the end of a session, so
    // that a process that unloads and loads the library keeps none; a line
    // written before the next open reopens the file to append it. A pipe's
    // reader expects one stream: a pipe stays open.
    void pause() noexcept;
    // Turns tracing off.
    void close() noexcept
    {
        std::lock_guard<std::mutex> lock(mutex_);
        close_file();
    }

    // Writes the line make() returns, and a line feed, in one write: complete
    // in the file when this returns, and never torn by another thread's.
    template <typename MakeLine> void write(MakeLine make) noexcept
    {
        if (!on()) {
            return;
        }
        try {
            write_line(make());
        } catch (const std::bad_alloc &) {
            std::lock_guard<std::mutex> lock(mutex_);
            fail("a line could not be made for want of memory", 0);
        }
    }

private:
    void write_line(std::string line) noexcept;
    void fail(const char *what, int error) noexcept; // with mutex_ held
    void close_file() noexcept;

    const char *what_;
    std::mutex mutex_; // guards everything below, and orders lines
    const char *variable_ = "";
    std::atomic<bool> on_{false};
    OutputFile file_;
    bool paused_ = false; // file_ closed by pause(): each line reopens it
    std::string path_;    // as UTF-8
};

} // namespace tync_sim

#endif
