// Call trace: formats calls and appends them to the trace file. The file is
// opened once per session, without blocking, and every line goes out in one
// write under one lock, so the event thread's lines never tear the caller's.
#include "trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "handles.h"

namespace tync_sim {

// ---- Formatting -------------------------------------------------------------

void append_quoted(std::string *out, const char *text)
{
    *out += '"';
    for (const char *p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            *out += escaped;
        } else {
            *out += static_cast<char>(c);
        }
    }
    *out += '"';
}

std::string Call::str() const
{
    std::string line = operation_;
    for (int i = 0; i < count_; ++i) {
        const Arg &arg = args_[i];
        line += ' ';
        switch (arg.kind) {
        case Arg::text_arg:
            if (arg.value == nullptr) {
                line += "null";
            } else {
                append_quoted(&line, static_cast<const char *>(arg.value));
            }
            break;
        case Arg::number_arg:
            line += std::to_string(arg.number);
            break;
        case Arg::pointer_arg:
            line += arg.value == nullptr ? "null" : "ptr";
            break;
        case Arg::handle_arg:
            line += describe_handle(arg.value, arg.camera_id, {static_cast<std::uint32_t>(arg.number), arg.running});
            break;
        }
    }
    return line;
}

// ---- Standard error ---------------------------------------------------------

void write_error_line(const std::string &line)
{
    // Standard error is unbuffered: one fwrite of the whole line keeps it in
    // one piece beside the client's own output.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// strerror is not thread-safe; strerror_r comes in two flavours, XSI's
// returning int and GNU's returning the text.
[[maybe_unused]] const char *error_text(int result, const char *buffer)
{
    return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char *error_text(const char *result, const char *)
{
    return result;
}

std::string describe_error(int error)
{
    char buffer[128] = {};
#ifdef _WIN32
    strerror_s(buffer, sizeof buffer, error);
    return buffer;
#else
    return error_text(strerror_r(error, buffer, sizeof buffer), buffer);
#endif
}

} // namespace

// ---- The file ---------------------------------------------------------------

void Trace::open(const char *path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    close_file();
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    path_ = path;
#ifdef _WIN32
    fd_ = _open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    // Non-blocking: a FIFO without a reader fails at once instead of waiting
    // for one, and a reader that does not keep up fails a write instead of
    // stalling the client.
    fd_ = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
#endif
    if (fd_ < 0) {
        return fail("cannot open it", errno);
    }
#ifndef _WIN32
    struct stat info = {};
    may_raise_sigpipe_ = fstat(fd_, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
#endif
    on_.store(true, std::memory_order_relaxed);
}

void Trace::write(std::string line)
{
    line += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        return;
    }
#ifndef _WIN32
    // A pipe whose reader has gone raises SIGPIPE, which would kill the
    // client. The signal is blocked on this thread for the write, and one
    // raised by it is taken back, so that the client's own handling of
    // SIGPIPE is neither changed nor called.
    sigset_t pipe_signal;
    sigset_t old_mask;
    bool pending_before = false;
    if (may_raise_sigpipe_) {
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
        sigset_t pending;
        pending_before = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
#endif
    const char *next = line.data();
    std::size_t left = line.size();
    int error = 0;
    while (left > 0) {
#ifdef _WIN32
        const int written = _write(fd_, next, static_cast<unsigned>(left));
#else
        const ssize_t written = ::write(fd_, next, left);
#endif
        if (written > 0) {
            next += written;
            left -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            error = written < 0 ? errno : EIO;
            break;
        }
    }
#ifndef _WIN32
    if (may_raise_sigpipe_) {
        if (error == EPIPE && !pending_before) {
            const struct timespec no_wait = {0, 0};
            sigtimedwait(&pipe_signal, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }
#endif
    if (error != 0) {
        fail(error == EAGAIN ? "its reader does not keep up" : "cannot write to it", error);
    }
}

void Trace::fail(const char *what, int error)
{
    std::string message = "tync: TYNC_SIM_TRACE ";
    append_quoted(&message, path_.c_str());
    message += ": " + std::string(what) + " (" + describe_error(error) +
               "); the call trace is off until the next tync_startup\n";
    write_error_line(message);
    close_file();
}

void Trace::close_file()
{
    on_.store(false, std::memory_order_relaxed);
    if (fd_ >= 0) {
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
    }
    fd_ = -1;
    may_raise_sigpipe_ = false;
}

} // namespace tync_sim
