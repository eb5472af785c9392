// Files the library writes and reads on the client's behalf (the trace, the
// recording, the recording a replay plays), opened and used so that nothing
// disturbs the client: no descriptor 0 to 2, no signal raised in it, no
// write or open that waits for another process, no path read in a narrower
// code page than the environment holds it.
#ifndef TYNC_SIM_OUTPUT_OUTPUT_FILE_H
#define TYNC_SIM_OUTPUT_OUTPUT_FILE_H

#include <cstddef>
#include <string>
#include <vector>

namespace tync_sim {

// Writes one whole line (ending in a line feed) to standard error, in one
// write; a reader of standard error that has gone raises no SIGPIPE.
void write_error_line(const char *line, std::size_t size) noexcept;
void write_error_line(const std::string &line) noexcept;

#ifdef _WIN32
// A UTF-8 path as the UTF-16 that Windows' file functions take.
std::wstring widen(const std::string &text);
#endif

// The value of an environment variable as UTF-8 (on Windows read as the
// wide string the environment holds), or false when it is unset. Read only
// at a startup, as every setting is. Throws std::bad_alloc.
bool environment_utf8(const char *variable, std::string *value);

// The value of TYNC_RECORD or TYNC_SIM_TRACE (as environment_utf8 reads
// it) with each %p replaced by the process's ID (with_process_id), so that
// each process of a program that starts others writes a file of its own.
// Throws std::bad_alloc.
bool output_path_named_by(const char *variable, std::string *path);

// An output's path with each %p replaced by the process's ID. Throws
// std::bad_alloc.
std::string with_process_id(std::string path);

// A file's identity, whatever path names it: its device and inode (POSIX),
// or its volume's serial number and its file index (Windows).
struct FileId {
    unsigned long long volume = 0;
    unsigned long long index = 0;
    bool known = false;

    bool same(const FileId &other) const
    {
        return known && other.known && volume == other.volume && index == other.index;
    }
};

// The identity of the file at path (UTF-8); unknown when there is none.
FileId file_id(const std::string &path);

// Whether the file is loaded in this process: mapped into it (the program,
// the library itself, any library loaded; Linux reads /proc/self/maps), or
// one of its modules (Windows). Throws std::bad_alloc.
bool loaded_in_process(const FileId &file);

// A file opened for writing.
struct OutputFile {
    int fd = -1;
    bool regular = false; // a regular file: a short write can be undone
    bool pipe = false;    // a FIFO or a socket: writes may have to wait for its reader
    FileId id;            // which file it is
};

// A file that another setting reads or writes, which an output never writes
// into, and what it is in a message: "the library that TYNC_NEXT names".
struct OtherFile {
    std::string path; // as the setting names it (UTF-8): a file not made yet is compared by name
    FileId id;
    const char *what = "";
};

// How an output is opened, beyond its path.
struct OutputRules {
    bool fresh = false;     // emptied, once every check below has passed
    bool recording = false; // held for this process alone while open: see open_output
    const std::vector<OtherFile> *others = nullptr;
};

// What open_output answers, beyond 0 and an error number, when the file is
// not written: *why says so.
constexpr int kOutputRefused = -1;

// Opens path (UTF-8) for appending or, with rules.fresh, emptied first, above
// the standard streams and without waiting for a FIFO's reader (a FIFO
// without one fails at once). A file loaded in this process, one of
// rules.others, or one that another process holds as a recording is refused
// untouched (kOutputRefused, with *why). A recording holds its file while
// it is open (an exclusive advisory lock, flock or LockFileEx), and any other
// output shares it: a recording cannot take a file that another process
// traces or records into, nor a trace one that another process records
// into. Returns 0, the error, or kOutputRefused; throws std::bad_alloc.
int open_output(const std::string &path, const OutputRules &rules, OutputFile *out, std::string *why);
void close_output(OutputFile *file) noexcept;

// Writes all of data, waiting for a pipe's reader when the file was opened
// blocking. Returns 0, or the error that stopped it; a regular file then
// gets back the length it had, so no partial line stays.
int write_all(const OutputFile &file, const char *data, std::size_t size) noexcept;

// Writes what the file takes now without waiting: *written bytes. Returns 0
// (all written, or a pipe whose reader has not caught up) or the error.
int write_some(const OutputFile &file, const char *data, std::size_t size, std::size_t *written) noexcept;

// Waits until a pipe can take more, at most timeout_ms. False when it
// cannot (its reader has stalled or gone).
bool wait_writable(const OutputFile &file, int timeout_ms) noexcept;

// The system's text for an error number.
const char *describe_error(int error, char *buffer, std::size_t size) noexcept;

// Reads the whole regular file at path (UTF-8), at most max_bytes. False with
// *problem saying why not, in words a user can act on: not found, a folder,
// not a regular file, too large, unreadable. Never waits for a FIFO's writer.
// Throws std::bad_alloc.
bool read_regular_file(const std::string &path, std::size_t max_bytes, std::string *text, std::string *problem);

// Whether path (UTF-8) names a regular file; else false with *problem.
bool is_regular_file(const std::string &path, std::string *problem);

// Whether the two paths (UTF-8) name the same existing file.
bool same_file(const std::string &a, const std::string &b);

} // namespace tync_sim

#endif
