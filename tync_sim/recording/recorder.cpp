// Writing a recording (format.h).
#include "recording/recorder.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "recording/format.h"

namespace tync_sim {

namespace {

std::atomic<unsigned> threads_seen{0};

// The calling thread's number in the recording (0 until its first call) and
// the calls it has made.
struct RecordedThread {
    unsigned number = 0;
    unsigned calls = 0;
};
thread_local RecordedThread this_thread;

void append_text(std::string *out, const char *text)
{
    if (text == nullptr) {
        *out += "null";
    } else {
        append_quoted(out, text, SIZE_MAX);
    }
}

} // namespace

void Recorder::start() noexcept
{
    // getenv is read at a startup only, as the library's other settings are.
    const char *path = std::getenv("TYNC_RECORD"); // NOLINT(concurrency-mt-unsafe)
    if (path == nullptr || path[0] == '\0') {
        writer_.close();
        path_.clear();
        return;
    }
    if (writer_.on() && path_ == path) {
        return; // the same file: it goes on with this session
    }
    try {
        path_ = path;
    } catch (const std::bad_alloc &) {
        path_.clear();
    }
    writer_.open_named_by("TYNC_RECORD", true);
    writer_.write([] { return std::string(recording::kMagic) + " " + std::to_string(recording::kVersion); });
}

RecordedCallId Recorder::next_call() noexcept
{
    if (this_thread.number == 0) {
        this_thread.number = ++threads_seen;
    }
    RecordedCallId id;
    id.thread = this_thread.number;
    id.call = this_thread.calls + 1;
    return id;
}

void Recorder::write_call(const Call &call, const std::int32_t *status, const Outcome *outcome) noexcept
{
    if (!writer_.on()) {
        return;
    }
    if (this_thread.number == 0) {
        this_thread.number = ++threads_seen;
    }
    ++this_thread.calls;
    writer_.write([&] {
        std::string lines = "call t" + std::to_string(this_thread.number) + " " + call.str(Call::Form::recording);
        if (status != nullptr) {
            lines += arrow(*status);
        }
        if (outcome == nullptr) {
            return lines;
        }
        if (outcome->injected) {
            lines += " injected";
        }
        if (outcome->found != nullptr) {
            lines += "\nfound " + std::to_string(*outcome->found);
        }
        for (std::uint32_t i = 0; i < outcome->filled; ++i) {
            const tync_camera_info &info = outcome->cameras[i];
            lines += "\nentry ";
            for (const char *text :
                 {info.camera_id, info.camera_name, info.model_name, info.serial_number, info.interface_id}) {
                append_text(&lines, text);
                lines += ' ';
            }
            lines += std::to_string(info.permitted_access);
        }
        if (outcome->opened) {
            lines += "\nhandle ";
            append_text(&lines, outcome->handle_id);
        }
        return lines;
    });
}

void Recorder::call(const Call &call, std::int32_t status, const Outcome &outcome) noexcept
{
    write_call(call, &status, &outcome);
}

void Recorder::shutdown() noexcept
{
    write_call(Call(Operation::shutdown), nullptr, nullptr);
}

void Recorder::observer(RecordedCallId registration, const char *camera_id, const char *feature) noexcept
{
    writer_.write([&] {
        std::string line =
            "observer t" + std::to_string(registration.thread) + "#" + std::to_string(registration.call) + " [";
        append_quoted(&line, camera_id, SIZE_MAX);
        line += "] ";
        append_quoted(&line, feature, SIZE_MAX);
        return line;
    });
}

} // namespace tync_sim
