// Files the library writes and reads for the client: opened above the
// standard streams, written without raising a signal in the client, read
// only when they are regular files.
#include "output/output_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace tync_sim {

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
int write_raw(int fd, const char *data, std::size_t size, bool regular) noexcept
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

#ifdef _WIN32
std::string narrow(const wchar_t *wide)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(bytes > 0 ? static_cast<std::size_t>(bytes - 1) : 0, '\0');
    if (bytes > 1) {
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], bytes, nullptr, nullptr);
    }
    return text;
}
#endif

} // namespace

#ifdef _WIN32
std::wstring widen(const std::string &text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<std::size_t>(length - 1) : 0, L'\0');
    if (length > 1) {
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    }
    return wide;
}
#endif

const char *describe_error(int error, char *buffer, std::size_t size) noexcept
{
#ifdef _WIN32
    strerror_s(buffer, size, error);
    return buffer;
#else
    return error_text(strerror_r(error, buffer, size), buffer);
#endif
}

void write_error_line(const char *line, std::size_t size) noexcept
{
    write_raw(2, line, size, false);
}

void write_error_line(const std::string &line) noexcept
{
    write_error_line(line.data(), line.size());
}

bool environment_utf8(const char *variable, std::string *value)
{
#ifdef _WIN32
    const std::wstring name = widen(variable);
    const wchar_t *wide = _wgetenv(name.c_str()); // NOLINT(concurrency-mt-unsafe): read at a startup only
    if (wide == nullptr) {
        return false;
    }
    *value = narrow(wide);
#else
    const char *text = std::getenv(variable); // NOLINT(concurrency-mt-unsafe): read at a startup only
    if (text == nullptr) {
        return false;
    }
    *value = text;
#endif
    return true;
}

namespace {

long long this_process()
{
#ifdef _WIN32
    return static_cast<long long>(GetCurrentProcessId());
#else
    return static_cast<long long>(getpid());
#endif
}

#ifdef _WIN32
FileId handle_id(HANDLE handle)
{
    FileId id;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0) {
        id.volume = info.dwVolumeSerialNumber;
        id.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.known = true;
    }
    return id;
}

FileId wide_path_id(const wchar_t *path)
{
    const HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const FileId id = handle_id(handle);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return id;
}
#endif

FileId descriptor_id(int fd)
{
#ifdef _WIN32
    return handle_id(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
#else
    FileId id;
    struct stat info = {};
    if (fstat(fd, &info) == 0) {
        id.volume = static_cast<unsigned long long>(info.st_dev);
        id.index = static_cast<unsigned long long>(info.st_ino);
        id.known = true;
    }
    return id;
#endif
}

// Why an output may not write into the file: empty when it may.
std::string forbidden(const std::string &path, const FileId &id, const OutputRules &rules)
{
    if (rules.others != nullptr) {
        for (const OtherFile &other : *rules.others) {
            if ((!other.path.empty() && other.path == path) || id.same(other.id)) {
                return std::string("it is ") + other.what +
                       ", and nothing is written into a file that another setting reads or writes";
            }
        }
    }
    if (id.known && loaded_in_process(id)) {
        return "it is a file loaded in this process (the program, or a library in it), and nothing is written into "
               "one";
    }
    return std::string();
}

// Takes the advisory lock that marks the file as a recording's (exclusive)
// or as written by a trace (shared), without waiting. False when another
// process holds it the other way: only that is taken as an answer, so a
// file system without locks still takes the output.
bool hold(int fd, bool exclusive)
{
#ifdef _WIN32
    // One byte far past any end the file reaches, so that the lock (which
    // Windows enforces on reads and writes) stands in the way of nothing.
    OVERLAPPED where = {};
    where.OffsetHigh = 0x7fffffff;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), flags, 0, 1, 0, &where) != 0) {
        return true;
    }
    return GetLastError() != ERROR_LOCK_VIOLATION;
#else
    while (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return errno != EWOULDBLOCK;
        }
    }
    return true;
#endif
}

} // namespace

bool output_path_named_by(const char *variable, std::string *path)
{
    if (!environment_utf8(variable, path)) {
        return false;
    }
    *path = with_process_id(std::move(*path));
    return true;
}

std::string with_process_id(std::string path)
{
    const std::string process = std::to_string(this_process());
    for (std::size_t at = path.find("%p"); at != std::string::npos; at = path.find("%p", at + process.size())) {
        path.replace(at, 2, process);
    }
    return path;
}

FileId file_id(const std::string &path)
{
#ifdef _WIN32
    return wide_path_id(widen(path).c_str());
#else
    FileId id;
    struct stat info = {};
    if (::stat(path.c_str(), &info) == 0) {
        id.volume = static_cast<unsigned long long>(info.st_dev);
        id.index = static_cast<unsigned long long>(info.st_ino);
        id.known = true;
    }
    return id;
#endif
}

bool loaded_in_process(const FileId &file)
{
    if (!file.known) {
        return false;
    }
#ifdef _WIN32
    const HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (modules == INVALID_HANDLE_VALUE) {
        return false;
    }
    MODULEENTRY32W module = {};
    module.dwSize = sizeof module;
    bool found = false;
    for (BOOL more = Module32FirstW(modules, &module); more != 0 && !found; more = Module32NextW(modules, &module)) {
        found = wide_path_id(module.szExePath).same(file);
    }
    CloseHandle(modules);
    return found;
#else
    // Each line: address range, permissions, offset, device (major:minor, in
    // hexadecimal), inode, path.
    std::string maps;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        maps.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const char *line = maps.c_str();
    while (*line != '\0') {
        const char *end = std::strchr(line, '\n');
        if (end == nullptr) {
            end = line + std::strlen(line);
        }
        unsigned major_number = 0;
        unsigned minor_number = 0;
        unsigned long long inode = 0;
        int path_at = 0;
        if (std::sscanf(line, "%*s %*s %*s %x:%x %llu %n", &major_number, &minor_number, &inode, &path_at) == 3 &&
            inode == file.index) {
            if (makedev(major_number, minor_number) == file.volume) {
                return true;
            }
            // A file system that shows another device here than stat does
            // (overlayfs): the mapped path, when it still names the file.
            const std::string mapped(line + path_at, end);
            if (!mapped.empty() && mapped[0] == '/' && file_id(mapped).same(file)) {
                return true;
            }
        }
        line = *end == '\n' ? end + 1 : end;
    }
    return false;
#endif
}

int open_output(const std::string &path, const OutputRules &rules, OutputFile *out, std::string *why)
{
    close_output(out);
    // Checked by name first: the program itself, say, cannot even be opened
    // for writing while it runs.
    *why = forbidden(path, file_id(path), rules);
    if (!why->empty()) {
        return kOutputRefused;
    }
    // Never emptied by the open: only once the file has passed every check.
#ifdef _WIN32
    int fd =
        _wopen(widen(path).c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    // Non-blocking: a FIFO without a reader fails at once instead of waiting
    // for one, and a write its reader cannot take yet fails with EAGAIN
    // instead of stalling the client.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
        return errno;
    }
    fd = above_standard_streams(fd);
    if (fd < 0) {
        return errno;
    }
    out->fd = fd;
    out->id = descriptor_id(fd);
#ifdef _WIN32
    struct _stat64 info = {};
    out->regular = _fstat64(fd, &info) == 0 && (info.st_mode & _S_IFREG) != 0;
    out->pipe = false;
#else
    struct stat info = {};
    const bool known = fstat(fd, &info) == 0;
    out->regular = known && S_ISREG(info.st_mode);
    out->pipe = known && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
#endif
    // What was opened, which the name may no longer have named.
    *why = forbidden(path, out->id, rules);
    if (why->empty() && out->regular && !hold(fd, rules.recording)) {
        *why = rules.recording ? "another process is writing into it (a recording or a trace)"
                               : "another process is recording into it";
    }
    if (!why->empty()) {
        close_output(out);
        return kOutputRefused;
    }
    if (rules.fresh && out->regular) {
#ifdef _WIN32
        const int emptied = _chsize_s(fd, 0);
#else
        const int emptied = ::ftruncate(fd, 0) == 0 ? 0 : errno;
#endif
        if (emptied != 0) {
            close_output(out);
            return emptied;
        }
    }
    return 0;
}

void close_output(OutputFile *file) noexcept
{
    if (file->fd >= 0) {
#ifdef _WIN32
        _close(file->fd);
#else
        ::close(file->fd);
#endif
    }
    *file = OutputFile();
}

int write_all(const OutputFile &file, const char *data, std::size_t size) noexcept
{
    return write_raw(file.fd, data, size, file.regular);
}

int write_some(const OutputFile &file, const char *data, std::size_t size, std::size_t *written) noexcept
{
    *written = 0;
#ifdef _WIN32
    const int error = write_raw(file.fd, data, size, false);
    if (error == 0) {
        *written = size;
    }
    return error;
#else
    QuietSignals quiet;
    while (*written < size) {
        const ssize_t n = ::write(file.fd, data + *written, size - *written);
        if (n > 0) {
            *written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0; // the reader takes the rest later
        } else {
            const int error = n < 0 ? errno : EIO;
            quiet.failed(error);
            return error;
        }
    }
    return 0;
#endif
}

bool wait_writable(const OutputFile &file, int timeout_ms) noexcept
{
#ifdef _WIN32
    static_cast<void>(file);
    static_cast<void>(timeout_ms);
    return true; // writes on Windows complete before they return
#else
    struct pollfd ready = {file.fd, POLLOUT, 0};
    for (;;) {
        const int n = ::poll(&ready, 1, timeout_ms);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0 && (ready.revents & POLLOUT) != 0;
    }
#endif
}

namespace {

#ifdef _WIN32
using FileInfo = struct _stat64;
int stat_path(const std::string &path, FileInfo *info)
{
    return _wstat64(widen(path).c_str(), info);
}
bool is_folder(const FileInfo &info)
{
    return (info.st_mode & _S_IFDIR) != 0;
}
bool is_regular(const FileInfo &info)
{
    return (info.st_mode & _S_IFREG) != 0;
}
#else
using FileInfo = struct stat;
int stat_path(const std::string &path, FileInfo *info)
{
    return ::stat(path.c_str(), info);
}
bool is_folder(const FileInfo &info)
{
    return S_ISDIR(info.st_mode);
}
bool is_regular(const FileInfo &info)
{
    return S_ISREG(info.st_mode);
}
#endif

std::string no_such(int error)
{
    char buffer[128] = {};
    return std::string("cannot be read (") + describe_error(error, buffer, sizeof buffer) + ")";
}

} // namespace

bool is_regular_file(const std::string &path, std::string *problem)
{
    FileInfo info = {};
    if (stat_path(path, &info) != 0) {
        *problem = no_such(errno);
        return false;
    }
    if (is_folder(info)) {
        *problem = "is a folder, not a file";
        return false;
    }
    if (!is_regular(info)) {
        *problem = "is not a regular file (a FIFO, a device or a socket), and only regular files are read";
        return false;
    }
    return true;
}

bool read_regular_file(const std::string &path, std::size_t max_bytes, std::string *text, std::string *problem)
{
    // Checked by name first, so that a FIFO is never opened (its open would
    // wait for a writer); then by the descriptor, which is what is read.
    if (!is_regular_file(path, problem)) {
        return false;
    }
#ifdef _WIN32
    const int fd = _wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
    if (fd < 0) {
        *problem = no_such(errno);
        return false;
    }
    OutputFile closer;
    closer.fd = fd;
#ifdef _WIN32
    struct _stat64 info = {};
    const bool known = _fstat64(fd, &info) == 0;
#else
    struct stat info = {};
    const bool known = fstat(fd, &info) == 0;
#endif
    if (!known || !is_regular(info)) {
        close_output(&closer);
        *problem = "is not a regular file (a FIFO, a device or a socket), and only regular files are read";
        return false;
    }
    if (static_cast<unsigned long long>(info.st_size) > max_bytes) {
        close_output(&closer);
        *problem = "is " + std::to_string(static_cast<unsigned long long>(info.st_size)) +
                   " bytes long, more than the " + std::to_string(max_bytes) + " bytes read at most";
        return false;
    }
    text->clear();
    char buffer[65536];
    for (;;) {
#ifdef _WIN32
        const int n = _read(fd, buffer, sizeof buffer);
#else
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
#endif
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            close_output(&closer);
            *problem = no_such(error);
            return false;
        }
        if (n == 0) {
            break;
        }
        if (text->size() + static_cast<std::size_t>(n) > max_bytes) {
            close_output(&closer);
            *problem = "grew past the " + std::to_string(max_bytes) + " bytes read at most while it was read";
            return false;
        }
        text->append(buffer, static_cast<std::size_t>(n));
    }
    close_output(&closer);
    return true;
}

bool same_file(const std::string &a, const std::string &b)
{
    return file_id(a).same(file_id(b));
}

} // namespace tync_sim
