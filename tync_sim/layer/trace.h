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
#include <vector>

#include "calls/call.h"
#include "output/output_file.h"

namespace tync_sim {

// The trace file of one session. A file that cannot be opened or written,
// or a line that cannot be made for want of memory, gives one warning line
// on standard error, and tracing stops until the next open.
class Trace {
public:
    // what names the file in warnings, e.g. "the call trace".
    explicit Trace(const char *what = "the call trace") : what_(what) {}

    // Closes the file before, then opens the file that the environment
    // variable names (%p standing for the process's ID), for appending;
    // unset or empty turns writing off. A file that others names, one loaded
    // in the process, or one that another process records into is refused
    // (open_output). On Windows the name is read and opened as a wide string,
    // so any path works.
    void open_named_by(const char *variable, std::vector<OtherFile> others = {}) noexcept;
    // The same for a path a setting gives (%p standing for the process's
    // ID); setting names it in warnings, e.g. "TYNC_SIM reports=". Empty
    // turns writing off.
    void open_path(const char *setting, const std::string &path, std::vector<OtherFile> others = {}) noexcept;
    // The file being written, or that was last: what another output must
    // not write into.
    FileId file() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return on_.load(std::memory_order_relaxed) ? id_ : FileId();
    }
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
    // Opens the file whose path name_path() puts in path_ (false: none).
    template <typename NamePath>
    void open(const char *variable, NamePath name_path, std::vector<OtherFile> others) noexcept;
    void write_line(std::string line) noexcept;
    void fail(const char *what, int error) noexcept; // with mutex_ held
    int open_file(std::string *why);                 // with mutex_ held; throws std::bad_alloc
    void close_file() noexcept;

    const char *what_;
    mutable std::mutex mutex_; // guards everything below, and orders lines
    const char *variable_ = "";
    std::atomic<bool> on_{false};
    OutputFile file_;
    bool paused_ = false; // file_ closed by pause(): each line reopens it
    std::string path_;    // as UTF-8
    FileId id_;           // the file path_ named when it was opened
    std::string refused_; // the file the last open refused, and why: said then
    std::vector<OtherFile> others_;
};

} // namespace tync_sim

#endif
