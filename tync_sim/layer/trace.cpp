// Call trace: appends calls, as calls/call.cpp writes them, to the trace
// file. The file is opened once per session, without blocking and above the
// standard streams, and every line goes out in one write under one lock, so
// the event thread's lines never tear the caller's.
#include "layer/trace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tync_sim {

// ---- The file ---------------------------------------------------------------

void Trace::open_named_by(const char *variable, std::vector<OtherFile> others) noexcept
{
    // The lambda writes path_, so it is left for open() to call once mutex_ is held.
    open(
        variable, [&] { return output_path_named_by(variable, &path_); }, std::move(others));
}

void Trace::open_path(const char *setting, const std::string &path, std::vector<OtherFile> others) noexcept
{
    open(
        setting,
        [&] {
            path_ = with_process_id(path);
            return true;
        },
        std::move(others));
}

template <typename NamePath>
void Trace::open(const char *variable, NamePath name_path, std::vector<OtherFile> others) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Closing first means that each early return below leaves tracing off, with no paused file for
    // a later line to reopen.
    close_file();
    variable_ = variable;
    others_ = std::move(others);
    int error = 0;
    std::string why;
    try {
        if (!name_path() || path_.empty()) {
            return;
        }
        error = open_file(&why);
    } catch (const std::bad_alloc &) {
        return fail("its name could not be read for want of memory", 0);
    }
    if (error == kOutputRefused) {
        // Said once for as long as the file stays refused for the same reason.
        bool said = false;
        try {
            // The key joins path and reason, so the same path refused for another reason is said
            // again. If memory runs out here, said stays false and the warning is given.
            const std::string refusal = path_ + '\n' + why;
            said = refused_ == refusal;
            refused_ = refusal;
        } catch (const std::bad_alloc &) {
            refused_.clear();
        }
        return said ? close_file() : fail(why.c_str(), 0);
    }
    // An open that gets past the refusal check forgets the last refusal, so that a later one is
    // said even if it is the same.
    refused_.clear();
    if (error != 0) {
        return fail("cannot open it", error);
    }
    id_ = file_.id;
    // Relaxed order is enough: on() only spares callers the making of a line, and write_line()
    // looks at file_ again under mutex_.
    on_.store(true, std::memory_order_relaxed);
}

int Trace::open_file(std::string *why)
{
    OutputRules rules;
    // write_line() reopens through here too, which is why others_ is kept after open() returns: a
    // reopening follows the same rules.
    rules.others = &others_;
    return open_output(path_, rules, &file_, why);
}

void Trace::pause() noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_.fd >= 0 && file_.regular) {
        close_output(&file_);
        // on_ stays true, so write() still makes its lines, and write_line() knows by paused_ that
        // the closed file is to be reopened.
        paused_ = true;
    }
}

void Trace::write_line(std::string line) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    bool reopened = false;
    if (file_.fd < 0 && paused_) {
        int error = 0;
        std::string why;
        try {
            error = open_file(&why);
        } catch (const std::bad_alloc &) {
            return fail("it could not be opened again for want of memory", 0);
        }
        if (error == kOutputRefused) {
            return fail(why.c_str(), 0);
        }
        if (error != 0) {
            return fail("cannot open it again", error);
        }
        reopened = true;
    }
    // The caller read on() without the lock, so another thread may have turned tracing off since.
    if (file_.fd < 0) {
        return;
    }
    try {
        line += '\n';
    } catch (const std::bad_alloc &) {
        return fail("a line could not be made for want of memory", 0);
    }
    const int error = write_all(file_, line.data(), line.size());
    if (error != 0) {
        // EAGAIN comes from a descriptor that does not block and can take no more now, such as a
        // full pipe: tracing stops rather than wait for the reader.
        return fail(error == EAGAIN ? "its reader does not keep up" : "cannot write to it", error);
    }
    if (reopened) {
        // close_output() leaves paused_ set, where close_file() would clear it, so the next line
        // reopens the file again.
        close_output(&file_);
    }
}

void Trace::fail(const char *what, int error) noexcept
{
    close_file();
    char reason[160] = "";
    if (error != 0) {
        char buffer[128] = {};
        std::snprintf(reason, sizeof reason, " (%s)", describe_error(error, buffer, sizeof buffer));
    }
    char tail[96];
    std::snprintf(tail, sizeof tail, "; %s is off until the next tync_startup\n", what_);
    try {
        std::string message = "tync: " + std::string(variable_) + " ";
        append_quoted(&message, path_.c_str());
        message += ": " + std::string(what) + reason + tail;
        write_error_line(message);
    } catch (const std::bad_alloc &) {
        // The same line without the path, made without the heap.
        char message[512];
        const int length = std::snprintf(message, sizeof message, "tync: %s: %s%s%s", variable_, what, reason, tail);
        if (length > 0) {
            // snprintf returns the length the whole text needs, which can exceed the buffer's 512
            // bytes; strlen counts what the buffer really holds.
            write_error_line(message, std::strlen(message));
        }
    }
}

void Trace::close_file() noexcept
{
    on_.store(false, std::memory_order_relaxed);
    paused_ = false;
    close_output(&file_);
}

} // namespace tync_sim
