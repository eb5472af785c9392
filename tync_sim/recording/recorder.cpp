// Writing a recording (format.h): places taken in the order calls begin,
// lines written in that order once complete.
#include "recording/recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "recording/format.h"
#include "schedule/unseen_wait.h"

namespace tync_sim {

namespace {

// Slots a recording may hold unwritten, behind a call that has not ended.
constexpr std::size_t kMaxQueuedSlots = std::size_t{1} << 20;

// The calling thread as the current file of the recorder it called last
// numbers it, and the calls it is inside (more than one when an observer
// called on it calls in): per thread by nature.
struct ThisThread {
    struct Open {
        const Call *call;
        std::uint64_t slot;
        unsigned number;
    };
    static constexpr int kMaxDepth = 8;

    const Recorder *recorder = nullptr;
    unsigned file = 0;
    unsigned number = 0; // 0 until its first call in this file
    Open open[kMaxDepth] = {};
    int depth = 0;
    unsigned returning = 0; // the outermost call, ended and not yet returned (Recorder::returned)
};
thread_local ThisThread me;

void append_text(std::string *out, const char *text)
{
    if (text == nullptr) {
        *out += "null";
    } else {
        append_quoted(out, text, SIZE_MAX);
    }
}

std::string call_id(unsigned thread, unsigned call)
{
    return "t" + std::to_string(thread) + "#" + std::to_string(call);
}

bool running(const std::vector<unsigned> &calls, unsigned call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

void forget_running(std::vector<unsigned> *calls, unsigned call)
{
    calls->erase(std::remove(calls->begin(), calls->end(), call), calls->end());
}

} // namespace

bool Recorder::start(const std::string &replayed) noexcept
{
    std::string path;
    try {
        if (!output_path_named_by("TYNC_RECORD", &path) || path.empty()) {
            const std::lock_guard<std::mutex> lock(mutex_);
            close();
            path_.clear();
            failed_path_.clear();
            return true;
        }
        if (!replayed.empty() && (path == replayed || same_file(path, replayed))) {
            std::string message = "tync: TYNC_RECORD ";
            append_quoted(&message, path.c_str());
            write_error_line(message + ": it names the recording that TYNC_SIM's replay= plays, which is never "
                                       "written over; record to another file\n");
            return false;
        }
    } catch (const std::bad_alloc &) {
        static const char kShort[] = "tync: TYNC_RECORD: its name could not be read for want of memory; nothing is "
                                     "recorded in this session\n";
        write_error_line(kShort, sizeof kShort - 1);
        const std::lock_guard<std::mutex> lock(mutex_);
        close();
        return true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if ((on_.load() && path_ == path) || path == failed_path_) {
        // The same file goes on, or stays ended.
        if (paused_ && on_.load()) {
            if (const int error = reopen()) {
                give_up("cannot open it again", error);
            }
        }
        return true;
    }
    lock.unlock();
    drain(); // what the last file holds still goes to it
    lock.lock();
    close();
    failed_path_.clear();
    try {
        path_ = path;
        OutputRules rules;
        rules.fresh = true;
        rules.recording = true;
        rules.others = &others_;
        std::string why;
        const int error = open_output(path_, rules, &file_, &why);
        if (error == kOutputRefused) {
            refuse(why);
            return true;
        }
        if (error != 0) {
            give_up("cannot open it", error);
            return true;
        }
        id_ = file_.id;
        ++file_number_;
        threads_.clear();
        last_thread_ = 0;
        last_call_ = 0;
        out_ = std::string(recording::kMagic) + " " + std::to_string(recording::kVersion) + "\n";
        out_done_ = 0;
        on_.store(true);
        flush();
    } catch (const std::bad_alloc &) {
        give_up("a line could not be made for want of memory", 0);
    }
    return true;
}

std::uint64_t Recorder::take_slot()
{
    if (slots_.size() >= kMaxQueuedSlots) {
        throw std::bad_alloc(); // as full as no memory: the recording gives up
    }
    slots_.emplace_back();
    return first_slot_ + slots_.size() - 1;
}

void Recorder::begin_recorded(const Call *call) noexcept
{
    if (me.depth >= ThisThread::kMaxDepth) {
        return; // too deep: the call takes its place when it ends
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!on_.load()) {
        return;
    }
    if (!mine()) {
        me = ThisThread();
        me.recorder = this;
        me.file = file_number_;
    }
    try {
        if (me.number == 0) {
            threads_.emplace_back();
            me.number = static_cast<unsigned>(threads_.size());
        }
        ThreadCalls &calls = threads_[me.number - 1];
        if (me.returning != 0) {
            forget_running(&calls.running, me.returning); // a call that returned unseen
            me.returning = 0;
        }
        calls.running.reserve(calls.running.size() + 1);
        const std::uint64_t slot = take_slot();
        const unsigned number = ++calls.began;
        calls.running.push_back(number);
        last_thread_ = me.number;
        last_call_ = number;
        last_is_shutdown_ = call->is(Operation::shutdown);
        me.open[me.depth++] = ThisThread::Open{call, slot, number};
        if (last_is_shutdown_) {
            // A shutdown's line is whole when it begins, and is written then,
            // with the observer calls made during it: a run that hangs in its
            // shutdown leaves a recording that shows where.
            fill(slot, "call t" + std::to_string(me.number) + " shutdown");
            flush();
        }
    } catch (const std::bad_alloc &) {
        give_up("a line could not be made for want of memory", 0);
    }
}

bool Recorder::mine() const noexcept
{
    return me.recorder == this && me.file == file_number_;
}

RecordedCallId Recorder::current() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    RecordedCallId id;
    if (on_.load() && mine() && me.depth > 0) {
        id.file = file_number_;
        id.thread = me.number;
        id.call = me.open[me.depth - 1].number;
    }
    return id;
}

void Recorder::end(const Call *call, std::string &&body) noexcept
{
    // The calls this thread is inside end in the reverse order they began;
    // one that took no place (begun too deep, or before the file opened)
    // takes it now.
    int found = -1;
    for (int i = me.depth - 1; i >= 0 && found < 0; --i) {
        found = me.open[i].call == call ? i : -1;
    }
    if (found < 0) {
        begin(call);
        found = me.depth > 0 && me.open[me.depth - 1].call == call ? me.depth - 1 : -1;
    }
    if (found < 0) {
        return;
    }
    const ThisThread::Open open = me.open[found];
    me.depth = found;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!on_.load() || !mine()) {
        return;
    }
    // The outermost call runs on until it has returned (returned()).
    std::vector<unsigned> &calls = threads_[me.number - 1].running;
    if (found == 0) {
        if (me.returning != 0) {
            forget_running(&calls, me.returning);
        }
        me.returning = open.number;
    } else {
        forget_running(&calls, open.number);
    }
    try {
        fill(open.slot, "call t" + std::to_string(me.number) + " " + body);
    } catch (const std::bad_alloc &) {
        return give_up("a line could not be made for want of memory", 0);
    }
    flush();
}

void Recorder::returned_recorded() noexcept
{
    if (me.returning == 0) {
        return;
    }
    // Hidden from ThreadSanitizer as a schedule's wait is: the observer that
    // the call waited for has taken this lock, and the client's next step
    // would be ordered after its writes, which tync.h does not promise.
    [[maybe_unused]] const UnseenWait unseen;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (on_.load() && mine()) {
        forget_running(&threads_[me.number - 1].running, me.returning);
    }
    me.returning = 0;
}

void Recorder::call_recorded(const Call &call, std::int32_t status, const Outcome &outcome) noexcept
{
    std::string lines;
    try {
        lines = call.str(Call::Form::recording) + arrow(status);
        if (outcome.injected) {
            lines += " injected";
        }
        if (outcome.found != nullptr) {
            lines += "\nfound " + std::to_string(*outcome.found);
        }
        for (std::uint32_t i = 0; i < outcome.filled; ++i) {
            const tync_camera_info &info = outcome.cameras[i];
            lines += "\nentry ";
            for (const char *text :
                 {info.camera_id, info.camera_name, info.model_name, info.serial_number, info.interface_id}) {
                append_text(&lines, text);
                lines += ' ';
            }
            lines += std::to_string(info.permitted_access);
        }
        if (outcome.opened) {
            lines += "\nhandle ";
            append_text(&lines, outcome.handle_id);
        }
    } catch (const std::bad_alloc &) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return give_up("a line could not be made for want of memory", 0);
    }
    end(&call, std::move(lines));
}

void Recorder::comment(const std::string &text) noexcept
{
    if (!on()) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!on_.load()) {
        return;
    }
    try {
        const std::uint64_t slot = take_slot();
        fill(slot, "# " + text);
    } catch (const std::bad_alloc &) {
        return give_up("a line could not be made for want of memory", 0);
    }
    flush();
}

void Recorder::shutdown(const Call &call) noexcept
{
    try {
        end(&call, call.str(Call::Form::recording));
    } catch (const std::bad_alloc &) {
        const std::lock_guard<std::mutex> lock(mutex_);
        give_up("a line could not be made for want of memory", 0);
    }
    drain();
}

Recorder::ObserverCall Recorder::observer_begins(RecordedCallId registration, const char *camera_id,
                                                 const char *feature, const CalledAmiss &given) noexcept
{
    ObserverCall observer;
    if (!on()) {
        return observer;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A registration of another file, or of none, cannot be named in this one.
    if (!on_.load() || registration.file != file_number_ || registration.thread == 0 || last_thread_ == 0) {
        return observer;
    }
    try {
        std::string line = "observer " + call_id(registration.thread, registration.call) + " [";
        append_quoted(&line, camera_id, SIZE_MAX);
        line += "] ";
        append_quoted(&line, feature, SIZE_MAX);
        if (given.other_feature) {
            line += " with ";
            append_text(&line, given.feature);
        }
        if (given.other_handle) {
            line += " with another handle";
        }
        if (given.unregistered) {
            line += " unregistered";
        }
        observer.thread = last_thread_;
        observer.call = last_call_;
        observer.during = running(threads_[last_thread_ - 1].running, last_call_);
        line += (observer.during ? " during " : " after ") + call_id(observer.thread, observer.call);
        observer.slot = take_slot();
        observer.recorded = true;
        if (last_is_shutdown_ && observer.during) {
            fill(observer.slot, std::move(line)); // the shutdown waits for it: no until to say
            flush();
        } else {
            slots_.back().text = std::move(line);
        }
    } catch (const std::bad_alloc &) {
        give_up("a line could not be made for want of memory", 0);
    }
    return observer;
}

void Recorder::observer_returns(const ObserverCall &observer) noexcept
{
    if (!observer.recorded) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!on_.load() || observer.slot < first_slot_ || observer.slot - first_slot_ >= slots_.size()) {
        return;
    }
    // Where it had returned by: within the call it came during, or before
    // that thread's next call began. Said only when it had.
    const ThreadCalls &calls = threads_[observer.thread - 1];
    Slot &slot = slots_[observer.slot - first_slot_];
    if (slot.done) {
        return; // written when it began
    }
    try {
        if (calls.began == observer.call) {
            const bool within = observer.during && running(calls.running, observer.call);
            slot.text += " until " + call_id(observer.thread, within ? observer.call : observer.call + 1);
        }
    } catch (const std::bad_alloc &) {
        // Said without it: the replay then does not wait for its return.
    }
    std::string text;
    text.swap(slot.text);
    fill(observer.slot, std::move(text));
    flush();
}

void Recorder::fill(std::uint64_t slot, std::string &&text) noexcept
{
    if (slot < first_slot_ || slot - first_slot_ >= slots_.size()) {
        return; // of a file that has ended
    }
    Slot &filled = slots_[slot - first_slot_];
    if (filled.done) {
        return; // a shutdown's, written when it began
    }
    queued_bytes_ += text.size() + 1;
    filled.text = std::move(text);
    filled.done = true;
}

void Recorder::pause() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (on_.load() && file_.fd >= 0 && file_.regular && out_done_ == out_.size()) {
        close_output(&file_);
        paused_ = true;
    }
}

void Recorder::guard(std::vector<OtherFile> others) noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    others_ = std::move(others);
}

int Recorder::reopen() noexcept
{
    int error = 0;
    std::string why;
    try {
        OutputRules rules;
        rules.recording = true;
        rules.others = &others_;
        error = open_output(path_, rules, &file_, &why);
    } catch (const std::bad_alloc &) {
        error = ENOMEM;
    }
    if (error == kOutputRefused) {
        refuse(why);
        return 0; // said
    }
    if (error == 0) {
        paused_ = false;
    }
    return error;
}

void Recorder::flush() noexcept
{
    if (file_.fd < 0 && paused_ && on_.load() && (!out_.empty() || (!slots_.empty() && slots_.front().done))) {
        // A line recorded between sessions: appended, and the file let go again.
        if (const int error = reopen()) {
            return give_up("cannot open it again", error);
        }
        flush_open();
        if (file_.fd >= 0) {
            close_output(&file_);
            paused_ = true;
        }
        return;
    }
    flush_open();
}

void Recorder::flush_open() noexcept
{
    if (file_.fd < 0) {
        return;
    }
    try {
        while (!closing_ && !slots_.empty() && slots_.front().done) {
            out_ += slots_.front().text;
            out_ += '\n';
            queued_bytes_ -= slots_.front().text.size() + 1;
            slots_.pop_front();
            ++first_slot_;
        }
    } catch (const std::bad_alloc &) {
        return give_up("a line could not be made for want of memory", 0); // whole lines only went to out_
    }
    if (out_done_ < out_.size()) {
        std::size_t written = 0;
        int error = 0;
        if (file_.pipe) {
            error = write_some(file_, out_.data() + out_done_, out_.size() - out_done_, &written);
        } else {
            // A failed write to a regular file is undone to a whole line.
            error = write_all(file_, out_.data() + out_done_, out_.size() - out_done_);
            written = error == 0 ? out_.size() - out_done_ : 0;
        }
        out_done_ += written;
        if (error != 0) {
            out_done_ = out_.size(); // nothing more can reach it
            return give_up("cannot write to it", error);
        }
    }
    if (out_done_ == out_.size()) {
        out_.clear();
        out_done_ = 0;
        if (closing_) {
            close();
        }
    } else if (out_done_ > (std::size_t{1} << 20)) {
        out_.erase(0, out_done_);
        out_done_ = 0;
    }
    if (!closing_ && out_.size() - out_done_ + queued_bytes_ > kMaxQueuedBytes) {
        give_up("its reader does not keep up", 0);
    }
}

void Recorder::give_up(const char *what, int error) noexcept
{
    const bool warned = !path_.empty() && failed_path_ == path_;
    try {
        failed_path_ = path_;
    } catch (const std::bad_alloc &) {
        failed_path_.clear();
    }
    on_.store(false);
    slots_.clear();
    first_slot_ += std::uint64_t{1} << 32; // places taken before this are void
    queued_bytes_ = 0;
    // The rest of a line already begun in a pipe is still written, so that
    // the file ends at a whole line; whatever follows it is dropped.
    const std::size_t line_end = out_.find('\n', out_done_);
    if (file_.fd >= 0 && out_done_ > 0 && out_done_ < out_.size() && out_[out_done_ - 1] != '\n' &&
        line_end != std::string::npos) {
        out_.resize(line_end + 1);
        closing_ = true;
    } else {
        close();
    }
    if (warned) {
        return;
    }
    char reason[160] = "";
    if (error != 0) {
        char buffer[128] = {};
        std::snprintf(reason, sizeof reason, " (%s)", describe_error(error, buffer, sizeof buffer));
    }
    static const char kTail[] = "; the recording ends here, at a whole line, and is not taken up again while "
                                "TYNC_RECORD names this file\n";
    try {
        std::string message = "tync: TYNC_RECORD ";
        append_quoted(&message, path_.c_str());
        message += std::string(": ") + what + reason + kTail;
        write_error_line(message);
    } catch (const std::bad_alloc &) {
        char message[512];
        const int length = std::snprintf(message, sizeof message, "tync: TYNC_RECORD: %s%s%s", what, reason, kTail);
        if (length > 0) {
            write_error_line(message, std::strlen(message));
        }
    }
}

void Recorder::refuse(const std::string &why) noexcept
{
    const bool warned = !path_.empty() && failed_path_ == path_;
    close();
    try {
        failed_path_ = path_;
        if (!warned) {
            std::string message = "tync: TYNC_RECORD ";
            append_quoted(&message, path_.c_str());
            write_error_line(message + ": " + why + "; nothing is recorded while TYNC_RECORD names this file\n");
        }
    } catch (const std::bad_alloc &) {
        static const char kShort[] = "tync: TYNC_RECORD: the file it names is not to be written; nothing is recorded "
                                     "while TYNC_RECORD names it\n";
        write_error_line(kShort, sizeof kShort - 1);
    }
}

void Recorder::close() noexcept
{
    on_.store(false);
    paused_ = false;
    close_output(&file_);
    slots_.clear();
    first_slot_ += std::uint64_t{1} << 32;
    queued_bytes_ = 0;
    out_.clear();
    out_done_ = 0;
    closing_ = false;
}

void Recorder::drain() noexcept
{
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        flush();
        if (file_.fd < 0 || out_done_ == out_.size() || !file_.pipe) {
            return;
        }
        const OutputFile file = file_;
        lock.unlock();
        if (!wait_writable(file, kReaderStallMs)) {
            lock.lock();
            if (file_.fd == file.fd) {
                closing_ = false;
                give_up("its reader does not keep up", 0);
                close();
            }
            return;
        }
    }
}

} // namespace tync_sim
