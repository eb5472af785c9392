// Call trace: formats calls and appends them to the trace file. The file is
// opened once per session, without blocking and above the standard streams,
// and every line goes out in one write under one lock, so the event thread's
// lines never tear the caller's.
#include "layer/trace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tync_sim {

// ---- Formatting -------------------------------------------------------------

void append_quoted(std::string *out, const char *text, std::size_t max_bytes)
{
    *out += '"';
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
            *out += "\"...";
            return;
        }
        *out += escaped;
        used += length;
    }
    *out += '"';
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
    // The room left for string arguments, shared equally among them.
    int texts = 0;
    for (int i = 0; i < count_; ++i) {
        texts += args_[i].kind == Arg::text_arg && args_[i].value != nullptr ? 1 : 0;
    }
    const std::size_t share = form == Form::recording ? SIZE_MAX
                              : texts == 0            ? kMaxCallText
                                                      : (kMaxCallText - 256) / static_cast<std::size_t>(texts);

    std::string line = operation_;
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
    return line;
}

// ---- Writing without disturbing the client ------------------------------------

namespace {

#ifndef _WIN32
// True unless this thread's own pending set is known not to hold sig. The
// kernel keeps a thread's pending signals apart from the process's, and only
// /proc tells them apart; read only when sigpending() shows sig at all.
bool thread_has_pending(int sig) noexcept
{
    const int fd = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return true;
    }
    text[n] = '\0';
    const char *field = std::strstr(text, "\nSigPnd:");
    if (field == nullptr) {
        return true;
    }
    const unsigned long long bits = std::strtoull(field + 8, nullptr, 16);
    return ((bits >> (sig - 1)) & 1u) != 0;
}

// For the length of one write, blocks SIGPIPE (a pipe whose reader has gone)
// and SIGXFSZ (a file past its size limit) on this thread, and then takes
// back the one that write raised, so that neither kills the client nor
// reaches its handler, and its set of pending signals is what it was before.
class QuietSignals {
public:
    QuietSignals() noexcept
    {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGPIPE);
        sigaddset(&signals_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &signals_, &old_mask_);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        pipe_before_ = sigismember(&pending, SIGPIPE) == 1 && thread_has_pending(SIGPIPE);
        size_before_ = sigismember(&pending, SIGXFSZ) == 1 && thread_has_pending(SIGXFSZ);
    }
    QuietSignals(const QuietSignals &) = delete;
    QuietSignals &operator=(const QuietSignals &) = delete;

    // The write failed with this error, which raises a signal of its own.
    void failed(int error) noexcept { error_ = error; }

    ~QuietSignals()
    {
        if ((error_ == EPIPE && !pipe_before_) || (error_ == EFBIG && !size_before_)) {
            // The kernel takes a thread's own pending signal before the
            // process's: this is the one the write raised.
            sigset_t raised;
            sigemptyset(&raised);
            sigaddset(&raised, error_ == EPIPE ? SIGPIPE : SIGXFSZ);
            const struct timespec no_wait = {0, 0};
            sigtimedwait(&raised, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }

private:
    sigset_t signals_;
    sigset_t old_mask_;
    bool pipe_before_ = false;
    bool size_before_ = false;
    int error_ = 0;
};
#endif

// Writes all of data to fd. Returns 0, or the error that stopped it; a
// regular file then gets back the length it had, so no partial line stays.
int write_all(int fd, const char *data, std::size_t size, bool regular) noexcept
{
#ifndef _WIN32
    QuietSignals quiet;
#endif
    std::size_t done = 0;
    int error = 0;
    while (done < size) {
#ifdef _WIN32
        const int written = _write(fd, data + done, static_cast<unsigned>(size - done));
#else
        const ssize_t written = ::write(fd, data + done, size - done);
#endif
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            error = written < 0 ? errno : EIO;
            break;
        }
    }
#ifndef _WIN32
    quiet.failed(error);
#endif
    if (error != 0 && done > 0 && regular) {
#ifdef _WIN32
        const long long end = _lseeki64(fd, 0, SEEK_CUR);
        if (end >= static_cast<long long>(done)) {
            _chsize_s(fd, end - static_cast<long long>(done));
        }
#else
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end >= static_cast<off_t>(done)) {
            static_cast<void>(::ftruncate(fd, end - static_cast<off_t>(done)));
        }
#endif
    }
    return error;
}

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

const char *describe_error(int error, char *buffer, std::size_t size) noexcept
{
#ifdef _WIN32
    strerror_s(buffer, size, error);
    return buffer;
#else
    return error_text(strerror_r(error, buffer, size), buffer);
#endif
}

// The descriptor moved above 0, 1 and 2, which belong to the client's
// standard streams even while they are closed.
int above_standard_streams(int fd) noexcept
{
    if (fd < 0 || fd > 2) {
        return fd;
    }
#ifdef _WIN32
    int low[3];
    int count = 0;
    while (fd >= 0 && fd <= 2 && count < 3) {
        low[count++] = fd;
        fd = _dup(fd);
    }
    for (int i = 0; i < count; ++i) {
        _close(low[i]);
    }
    return fd;
#else
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
#endif
}

} // namespace

void write_error_line(const char *line, std::size_t size) noexcept
{
    write_all(2, line, size, false);
}

void write_error_line(const std::string &line) noexcept
{
    write_error_line(line.data(), line.size());
}

// ---- The file ---------------------------------------------------------------

void Trace::open_named_by(const char *variable, bool fresh) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    close_file();
    variable_ = variable;
    try {
#ifdef _WIN32
        // The path as the environment holds it, UTF-16, and as UTF-8 for messages.
        const std::wstring name(variable, variable + std::strlen(variable));
        const wchar_t *wide = _wgetenv(name.c_str()); // NOLINT(concurrency-mt-unsafe): read at startup only
        if (wide == nullptr || wide[0] == L'\0') {
            return;
        }
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        path_.assign(bytes > 0 ? static_cast<std::size_t>(bytes - 1) : 0, '\0');
        if (bytes > 1) {
            WideCharToMultiByte(CP_UTF8, 0, wide, -1, &path_[0], bytes, nullptr, nullptr);
        }
        fd_ = _wopen(wide, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT | (fresh ? _O_TRUNC : 0),
                     _S_IREAD | _S_IWRITE);
#else
        const char *path = std::getenv(variable); // NOLINT(concurrency-mt-unsafe): read at startup only
        if (path == nullptr || path[0] == '\0') {
            return;
        }
        path_ = path;
        // Non-blocking: a FIFO without a reader fails at once instead of
        // waiting for one, and a reader that does not keep up fails a write
        // instead of stalling the client.
        fd_ = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0666);
#endif
    } catch (const std::bad_alloc &) {
        return fail("its name could not be read for want of memory", 0);
    }
    if (fd_ < 0) {
        return fail("cannot open it", errno);
    }
    fd_ = above_standard_streams(fd_);
    if (fd_ < 0) {
        return fail("cannot open it", errno);
    }
#ifdef _WIN32
    struct _stat64 info = {};
    regular_ = _fstat64(fd_, &info) == 0 && (info.st_mode & _S_IFREG) != 0;
#else
    struct stat info = {};
    regular_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
#endif
    on_.store(true, std::memory_order_relaxed);
}

void Trace::write_line(std::string line) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        return;
    }
    try {
        line += '\n';
    } catch (const std::bad_alloc &) {
        return fail("a line could not be made for want of memory", 0);
    }
    const int error = write_all(fd_, line.data(), line.size(), regular_);
    if (error != 0) {
        fail(error == EAGAIN ? "its reader does not keep up" : "cannot write to it", error);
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
    if (fd_ >= 0) {
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
    }
    fd_ = -1;
    regular_ = false;
}

} // namespace tync_sim
