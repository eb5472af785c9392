// Call trace: formats calls and appends them to the trace file. The file is
// opened once per session, without blocking and above the standard streams,
// and every line goes out in one write under one lock, so the event thread's
// lines never tear the caller's.
#include "layer/trace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tync_sim {

// ---- Formatting -------------------------------------------------------------

void append_quoted(std::string *out, const char *text, std::size_t max_bytes)
{
    *out += '"';
    if (append_escaped(out, text, max_bytes)) {
        *out += '"';
    } else {
        *out += "\"...";
    }
}

bool append_escaped(std::string *out, const char *text, std::size_t max_bytes)
{
    std::size_t used = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char escaped[5] = {static_cast<char>(c), '\0'};
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = static_cast<char>(c);
            escaped[2] = '\0';
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        }
        const std::size_t length = std::strlen(escaped);
        if (used + length > max_bytes) {
            return false;
        }
        *out += escaped;
        used += length;
    }
    return true;
}

namespace {

// A handle as a recording names it.
void append_recorded_handle(std::string *out, const HandleName &name)
{
    switch (name.kind) {
    case HandleName::null_handle:
        *out += "null";
        return;
    case HandleName::open:
    case HandleName::stale:
        *out += '[';
        append_quoted(out, name.camera_id, SIZE_MAX);
        if (name.kind == HandleName::stale) {
            *out += " of session " + std::to_string(name.session);
        }
        *out += ']';
        return;
    case HandleName::unknown:
        break;
    }
    *out += "[unknown]";
}

} // namespace

std::string Call::str(Form form) const
{
    std::string line;
    write(&line, form);
    return line;
}

void Call::write(std::string *out, Form form) const
{
    // The room left for string arguments, shared equally among them.
    int texts = 0;
    for (int i = 0; i < count_; ++i) {
        texts += args_[i].kind == Arg::text_arg && args_[i].value != nullptr ? 1 : 0;
    }
    const std::size_t share = form == Form::recording ? SIZE_MAX
                              : texts == 0            ? kMaxCallText
                                                      : (kMaxCallText - 256) / static_cast<std::size_t>(texts);

    std::string &line = *out;
    line = operation_;
    for (int i = 0; i < count_; ++i) {
        const Arg &arg = args_[i];
        line += ' ';
        switch (arg.kind) {
        case Arg::text_arg:
            if (arg.value == nullptr) {
                line += "null";
            } else {
                append_quoted(&line, static_cast<const char *>(arg.value), share);
            }
            break;
        case Arg::number_arg:
            line += std::to_string(arg.number);
            break;
        case Arg::pointer_arg:
            line += arg.value == nullptr ? "null" : "ptr";
            break;
        case Arg::handle_arg:
            if (form == Form::trace) {
                line += describe_handle(arg.handle);
            } else {
                append_recorded_handle(&line, arg.handle);
            }
            break;
        }
    }
}

// ---- The file ---------------------------------------------------------------

void Trace::open_named_by(const char *variable, bool fresh) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    close_file();
    variable_ = variable;
    int error = 0;
    try {
        if (!environment_utf8(variable, &path_) || path_.empty()) {
            return;
        }
        error = open_output(path_, fresh, &file_);
    } catch (const std::bad_alloc &) {
        return fail("its name could not be read for want of memory", 0);
    }
    if (error != 0) {
        return fail("cannot open it", error);
    }
    on_.store(true, std::memory_order_relaxed);
}

void Trace::pause() noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_.fd >= 0 && file_.regular) {
        close_output(&file_);
        paused_ = true;
    }
}

void Trace::write_line(std::string line) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    bool reopened = false;
    if (file_.fd < 0 && paused_) {
        int error = 0;
        try {
            error = open_output(path_, false, &file_);
        } catch (const std::bad_alloc &) {
            return fail("it could not be opened again for want of memory", 0);
        }
        if (error != 0) {
            return fail("cannot open it again", error);
        }
        reopened = true;
    }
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
        return fail(error == EAGAIN ? "its reader does not keep up" : "cannot write to it", error);
    }
    if (reopened) {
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
