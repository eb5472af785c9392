// Reading a recording (format.h).
#include "recording/format.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "calls/operations.h"

namespace tync_sim {
namespace recording {

namespace {

// Turns a recording's text into a File of calls and observer calls, or names the line at fault and
// the reason. The outermost function, parse, cuts the text into lines, checks the first one and
// hands the rest in order to a Parser. The Parser takes a line apart with small readers that move
// a pointer past what they match. Output lines attach to the latest call, so whether that call's
// outputs are complete is judged only when another call, an observer line or the end of the text
// arrives. That is why finish must follow the last line.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads one quoted string, or null, at *p; leaves *p after it.
bool read_text(const char **p, const char *end, Text *out)
{
    // Works on a copy of the position, so *p stays where it was when the string turns out
    // malformed; *out may by then hold part of it.
    const char *at = *p;
    // The bare word null is a null string, while "null" in quotes is an ordinary string of four
    // letters.
    if (end - at >= 4 && std::strncmp(at, "null", 4) == 0) {
        out->null = true;
        out->value.clear();
        *p = at + 4;
        return true;
    }
    if (at == end || *at != '"') {
        return false;
    }
    out->null = false;
    out->value.clear();
    for (++at; at != end; ++at) {
        if (*at == '"') {
            *p = at + 1;
            return true;
        }
        if (*at != '\\') {
            out->value += *at;
            continue;
        }
        if (++at == end) {
            return false;
        }
        if (*at == '"' || *at == '\\') {
            out->value += *at;
        } else if (*at == 'x' && end - at >= 3 && hex_digit(at[1]) >= 0 && hex_digit(at[2]) >= 0) {
            // At the x, both digits must lie before end. For \x0a the byte is 0 * 16 + 10 = 10; at
            // then moves over the two digits and the loop's own step passes the last one.
            out->value += static_cast<char>(hex_digit(at[1]) * 16 + hex_digit(at[2]));
            at += 2;
        } else {
            return false;
        }
    }
    return false; // no closing quote
}

// Moves *p only on a match, so a caller can try one word after another at the same place. The
// length is compared first, which keeps the comparison from reading past end.
bool read_word(const char **p, const char *end, const char *word)
{
    const std::size_t length = std::strlen(word);
    if (static_cast<std::size_t>(end - *p) < length || std::strncmp(*p, word, length) != 0) {
        return false;
    }
    *p += length;
    return true;
}

// A decimal number without sign, at most max.
bool read_unsigned(const char **p, const char *end, unsigned long long max, unsigned long long *out)
{
    const char *at = *p;
    unsigned long long value = 0;
    for (; at != end && *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + static_cast<unsigned>(*at - '0');
        // Checking after every digit keeps value from wrapping: with a max of 4294967295, value is
        // at most that before the next digit, and ten times it fits easily in 64 bits.
        if (value > max) {
            return false;
        }
    }
    // No digit at all is a failure, not a zero.
    if (at == *p) {
        return false;
    }
    *out = value;
    *p = at;
    return true;
}

// Reads the sign apart from the digits, because the negative range reaches one further:
// -2147483648 is accepted and 2147483648 is not. The negation is done in long long, where that
// magnitude fits. After a failure *p may already stand past the minus sign.
bool read_status(const char **p, const char *end, std::int32_t *out)
{
    const bool negative = *p != end && **p == '-';
    if (negative) {
        ++*p;
    }
    unsigned long long magnitude = 0;
    if (!read_unsigned(p, end, negative ? 2147483648ULL : 2147483647ULL, &magnitude)) {
        return false;
    }
    *out =
        negative ? static_cast<std::int32_t>(-static_cast<long long>(magnitude)) : static_cast<std::int32_t>(magnitude);
    return true;
}

// "tN" or "tN#K".
bool read_thread(const char **p, const char *end, unsigned *thread, unsigned *call)
{
    unsigned long long number = 0;
    // Threads count from 1, and the Parser subtracts 1 to index its vectors, so t0 has to be
    // refused here. The upper bound also limits how far one line can make those vectors grow.
    if (!read_word(p, end, "t") || !read_unsigned(p, end, 1000000, &number) || number == 0) {
        return false;
    }
    *thread = static_cast<unsigned>(number);
    if (call == nullptr) {
        return true;
    }
    // The limit of 4000000000 fits in a 32-bit unsigned and leaves room for the call + 1 that
    // place computes.
    if (!read_word(p, end, "#") || !read_unsigned(p, end, 4000000000ULL, &number) || number == 0) {
        return false;
    }
    *call = static_cast<unsigned>(number);
    return true;
}

// The operation the call's text begins with.
bool known_operation(const std::string &text, Operation *operation)
{
    // Without a space find gives npos and the whole text is the name, as for a bare shutdown. The
    // observer entry of kOperations is passed over, since an observer call has a line form of its
    // own and is no call.
    const std::string name = text.substr(0, text.find(' '));
    for (const OperationInfo &info : kOperations) {
        if (info.operation != Operation::observer && name == info.name) {
            *operation = info.operation;
            return true;
        }
    }
    return false;
}

// Holds what one line must know of those before it: the calls so far, their numbers within each
// thread, and whether the latest call may still get output lines. It writes straight into the File
// it was given, which must outlive it, and is of no further use once a line has failed.
class Parser {
public:
    Parser(File *out, unsigned version) : out_(out), version_(version) {}

    // Reads one line; false with *reason on a malformed one.
    bool line(const char *p, const char *end, std::size_t number, std::string *reason)
    {
        number_ = number;
        if (read_word(&p, end, "call ")) {
            return call(p, end, reason);
        }
        if (read_word(&p, end, "found ")) {
            return found(p, end, reason);
        }
        if (read_word(&p, end, "entry ")) {
            return entry(p, end, reason);
        }
        if (read_word(&p, end, "handle ")) {
            return handle(p, end, reason);
        }
        if (read_word(&p, end, "observer ")) {
            return observer(p, end, reason);
        }
        *reason = "expected a line that begins with call, found, entry, handle or observer";
        return false;
    }

    // After the last line: the last call's outputs are complete.
    bool finish(std::string *reason) { return check_outputs(reason); }

    // The line at fault, when it is not the line just read: a call whose
    // outputs are found wrong once its last line has passed.
    std::size_t blamed() const { return blamed_; }

private:
    // The last call's outputs, once no more of its lines can follow: what a
    // call that answered as it did must have written, and nothing else.
    bool check_outputs(std::string *reason)
    {
        if (out_->calls.empty()) {
            return true;
        }
        const CallLine &call = out_->calls.back();
        // Set before the checks and cleared only when they all pass, so a failure leaves the
        // call's own line here instead of the later line that brought the fault to light.
        blamed_ = call.line;
        Operation operation = Operation::count;
        known_operation(call.text, &operation);
        const Outputs outputs = outputs_of(call.text);
        const std::string answered = "a call that answered " + std::to_string(call.status);
        if (operation == Operation::list_cameras) {
            // 0 and -9 are the two answers after which a listing has stored its outputs; with any
            // other status a found line is an error.
            const bool listed = call.status == 0 || call.status == -9;
            if (listed && outputs.count && !call.has_found) {
                *reason = answered + " with somewhere to store the count has a found line";
                return false;
            }
            if ((!listed || !outputs.count) && call.has_found) {
                *reason = listed ? "a listing with nowhere to store the count has no found line"
                                 : answered + " stores nothing: no found line";
                return false;
            }
            // The smaller of the count and the capacity: found 3 with capacity 1 needs one entry
            // line, found 1 with capacity 4 also one. Without a found line or an array it needs
            // none.
            const std::uint32_t filled = !call.has_found || !outputs.array ? 0
                                         : call.found < outputs.capacity   ? call.found
                                                                           : outputs.capacity;
            if (call.entries.size() != filled) {
                *reason = "a listing that filled " + std::to_string(filled) + " records has as many entry lines; " +
                          "this one has " + std::to_string(call.entries.size());
                return false;
            }
        }
        if (operation == Operation::open_camera && call.status == 0 && outputs.handle &&
            call.stored == CallLine::Stored::nothing) {
            *reason = "an open that answered 0 with somewhere to store the handle has a handle line";
            return false;
        }
        blamed_ = 0;
        return true;
    }

    // The pointer is good only until the next call is added, since growing the vector may move its
    // elements.
    CallLine *last() { return out_->calls.empty() ? nullptr : &out_->calls.back(); }
    bool last_is(Operation operation) const
    {
        Operation found = Operation::count;
        return !out_->calls.empty() && known_operation(out_->calls.back().text, &found) && found == operation;
    }

    bool call(const char *p, const char *end, std::string *reason)
    {
        // A new call ends the output lines of the one before, so that one is judged first, while
        // it is still the last in the list.
        if (!check_outputs(reason)) {
            return false;
        }
        outputs_open_ = true;
        CallLine call;
        call.line = number_;
        if (!read_thread(&p, end, &call.thread, nullptr) || !read_word(&p, end, " ")) {
            *reason = "expected the calling thread, e.g. t1, after call";
            return false;
        }
        std::string rest(p, end);
        Operation operation = Operation::count;
        if (!known_operation(rest, &operation)) {
            *reason = "expected one of the library's operations after the thread";
            return false;
        }
        if (operation == Operation::shutdown) {
            if (rest != "shutdown") {
                *reason = "a shutdown has no arguments and no status";
                return false;
            }
            call.text = rest;
        } else {
            static const char kInjected[] = " injected";
            const std::size_t injected_length = sizeof kInjected - 1;
            // The word injected stands after the status, so it has to come off before the status
            // can be required to end the text.
            if (rest.size() > injected_length &&
                rest.compare(rest.size() - injected_length, injected_length, kInjected) == 0) {
                call.injected = true;
                rest.resize(rest.size() - injected_length);
            }
            // Searches from the right because a quoted string may itself hold an arrow: in
            // open_camera "a -> b" 1 ptr -> 0 only the last one precedes the status.
            const std::size_t arrow = rest.rfind(" -> ");
            const char *status = arrow == std::string::npos ? nullptr : rest.c_str() + arrow + 4;
            // The status must reach the end of the text: -> 0 passes, -> 0x does not.
            if (status == nullptr || !read_status(&status, rest.c_str() + rest.size(), &call.status) ||
                status != rest.c_str() + rest.size()) {
                *reason = "expected the call's status at its end, e.g. -> 0";
                return false;
            }
            call.has_status = true;
            call.text = rest.substr(0, arrow);
        }
        if (call.thread > out_->threads) {
            out_->threads = call.thread;
        }
        // A file may name t3 before t2; the threads skipped over get a count of 0 and an empty
        // index list, so a later reference to one of their calls finds nothing.
        if (call.thread > calls_of_.size()) {
            calls_of_.resize(call.thread, 0);
        }
        call.number = ++calls_of_[call.thread - 1];
        if (call.thread > index_of_.size()) {
            index_of_.resize(call.thread);
        }
        // Takes the size before the call is added, which is the index the call is about to get.
        // Swapping this with the push_back below would make each tN#K lead to the wrong call.
        index_of_[call.thread - 1].push_back(out_->calls.size());
        out_->calls.push_back(std::move(call));
        return true;
    }

    bool found(const char *p, const char *end, std::string *reason)
    {
        unsigned long long count = 0;
        // An observer line closes the outputs, so a found line after one is refused even though
        // the listing is still the latest call.
        if (!outputs_open_ || !last_is(Operation::list_cameras) || last()->has_found) {
            *reason = "found follows only the line of a listing, once";
            return false;
        }
        if (last()->status != 0 && last()->status != -9) {
            *reason = "found follows only a listing that answered 0 or -9: a failed call stores nothing";
            return false;
        }
        if (!read_unsigned(&p, end, 4294967295ULL, &count) || p != end) {
            *reason = "expected a count from 0 to 4294967295";
            return false;
        }
        last()->has_found = true;
        last()->found = static_cast<std::uint32_t>(count);
        return true;
    }

    bool entry(const char *p, const char *end, std::string *reason)
    {
        // Refuses more entries than the count as they come. Too few, or more than the array's
        // capacity, shows only in check_outputs.
        if (!outputs_open_ || !last_is(Operation::list_cameras) || !last()->has_found ||
            last()->entries.size() >= last()->found) {
            *reason = "entry follows only the found line of a listing, at most that many times";
            return false;
        }
        Entry entry;
        for (Text &field : entry.fields) {
            // Each of the five strings must be followed by exactly one space, the fifth too, as
            // the access bits come after it.
            if (!read_text(&p, end, &field) || !read_word(&p, end, " ")) {
                *reason = "expected five strings (or null) and the access bits";
                return false;
            }
        }
        unsigned long long access = 0;
        if (!read_unsigned(&p, end, 4294967295ULL, &access) || p != end) {
            *reason = "expected the access bits, a number, at the end";
            return false;
        }
        entry.access = static_cast<std::uint32_t>(access);
        last()->entries.push_back(std::move(entry));
        return true;
    }

    bool handle(const char *p, const char *end, std::string *reason)
    {
        if (!outputs_open_ || !last_is(Operation::open_camera) || last()->status != 0 || last()->injected ||
            last()->stored != CallLine::Stored::nothing) {
            *reason = "handle follows only the line of an open that answered 0, once";
            return false;
        }
        Text id;
        if (!read_text(&p, end, &id) || p != end) {
            *reason = "expected the camera's quoted ID, or null";
            return false;
        }
        // A null handle is kept apart from no handle line at all: check_outputs accepts the first
        // and refuses the second for an open that answered 0 and had somewhere to store it.
        last()->stored = id.null ? CallLine::Stored::null_handle : CallLine::Stored::handle;
        last()->handle_id = id.value;
        return true;
    }

    bool observer(const char *p, const char *end, std::string *reason)
    {
        ObserverLine observer;
        Text id;
        Text feature;
        if (last() == nullptr) {
            *reason = "an observer call comes after a call";
            return false;
        }
        // Several observer lines may follow one call; the check then runs again with the same
        // result, as no output line can be added in between.
        if (!check_outputs(reason)) {
            return false;
        }
        outputs_open_ = false;
        if (!read_thread(&p, end, &observer.thread, &observer.call) || !read_word(&p, end, " [") ||
            !read_text(&p, end, &id) || id.null || !read_word(&p, end, "] ") || !read_text(&p, end, &feature) ||
            feature.null) {
            *reason = "expected the registering call (e.g. t1#4), the camera's quoted ID in brackets, and the "
                      "feature's quoted name";
            return false;
        }
        // The parts are read in the fixed order in which the format writes them: with,
        // unregistered, then the place. A part out of order is left unread and fails one of the
        // checks below.
        if (!read_given(&p, end, feature.value, &observer, reason)) {
            return false;
        }
        observer.unregistered = read_word(&p, end, " unregistered");
        // Set before place runs, which compares the place written in the line with these two. For
        // version 1 they are the whole place: during stays false and until_call 0, which means
        // after the call above.
        observer.at_thread = last()->thread;
        observer.at_call = last()->number;
        if (version_ >= 2 && !place(&p, end, &observer, reason)) {
            return false;
        }
        if (p != end) {
            *reason = version_ >= 2 ? "expected nothing after the observer call's place"
                                    : "expected nothing after the feature's name";
            return false;
        }
        const std::string named = "t" + std::to_string(observer.thread) + "#" + std::to_string(observer.call);
        // The latest call counts as above the line too, so an observer called while its own
        // registration was running is accepted.
        const CallLine *registration = registration_above(observer);
        if (registration == nullptr) {
            *reason = "it names " + named + ", which is no registration that answered " +
                      (observer.unregistered ? "a failure of the library's" : "0") + " above it";
            return false;
        }
        // An observer is called for the camera and the feature it was
        // registered on, and for nothing else.
        std::string why;
        if (!registered_on(*registration, id.value, feature.value, &why)) {
            *reason = "it names " + named + ", " + why;
            return false;
        }
        observer.camera_id = id.value;
        observer.feature = feature.value;
        observer.line = number_;
        // With n calls read so far this is n, so the observer call belongs between calls[n - 1]
        // and calls[n].
        observer.after = out_->calls.size();
        out_->observers.push_back(std::move(observer));
        return true;
    }

    // " with GIVEN" (another feature, or null), then " with another handle",
    // each or both or neither.
    static bool read_given(const char **p, const char *end, const std::string &feature, ObserverLine *observer,
                           std::string *reason)
    {
        // Tried before the shorter " with ", which would match the start of this text as well and
        // then fail for want of a quoted feature.
        if (read_word(p, end, " with another handle")) {
            observer->other_handle = true;
            return true;
        }
        if (!read_word(p, end, " with ")) {
            return true;
        }
        // Naming the registered feature itself is refused, because this part exists only to record
        // a difference.
        if (!read_text(p, end, &observer->given_feature) ||
            (!observer->given_feature.null && observer->given_feature.value == feature)) {
            *reason = "expected with the feature the library passed in place of the registered one (quoted, or "
                      "null), or with another handle";
            return false;
        }
        observer->other_feature = true;
        observer->other_handle = read_word(p, end, " with another handle");
        return true;
    }

    // " during tN#K" or " after tN#K", then " until tN#L" or nothing.
    bool place(const char **p, const char *end, ObserverLine *observer, std::string *reason) const
    {
        unsigned thread = 0;
        unsigned call = 0;
        observer->during = read_word(p, end, " during ");
        if ((!observer->during && !read_word(p, end, " after ")) || !read_thread(p, end, &thread, &call)) {
            *reason = "expected the observer call's place: during or after a call, e.g. after t1#6";
            return false;
        }
        if (thread != observer->at_thread || call != observer->at_call) {
            *reason = "an observer call's place is the call line just above it, t" +
                      std::to_string(observer->at_thread) + "#" + std::to_string(observer->at_call);
            return false;
        }
        if (!read_word(p, end, " until ")) {
            return true;
        }
        unsigned until = 0;
        // For a call during t1#10, until may name t1#10 or t1#11; for one after t1#6, only t1#7,
        // since call 6 had already returned.
        if (!read_thread(p, end, &thread, &until) || thread != observer->at_thread ||
            !(until == call + 1 || (until == call && observer->during))) {
            *reason = "expected until with the same thread's call it came during, or the call after it";
            return false;
        }
        observer->until_call = until;
        return true;
    }

    const CallLine *registration_above(const ObserverLine &observer) const
    {
        // Both numbers are at least 1, as read_thread ensures, so subtracting 1 is sound once the
        // upper bounds are checked. The thread is tested first because the second test indexes by
        // it.
        if (observer.thread > index_of_.size() || observer.call > index_of_[observer.thread - 1].size()) {
            return nullptr;
        }
        const CallLine &call = out_->calls[index_of_[observer.thread - 1][observer.call - 1]];
        Operation operation = Operation::count;
        // An unregistered call's registration failed in the library below,
        // not by TYNC_SIM's fail.*, which the library never saw.
        return known_operation(call.text, &operation) && operation == Operation::register_feature_observer &&
                       (call.status == 0) != observer.unregistered && !call.injected
                   ? &call
                   : nullptr;
    }

    // Whether the registration's text names this camera ID and feature; if
    // not, *why says which of the two differs, with the camera and the
    // feature it names as the file writes them, or that it names none.
    static bool registered_on(const CallLine &registration, const std::string &camera_id, const std::string &feature,
                              std::string *why)
    {
        const char *const end = registration.text.c_str() + registration.text.size();
        const char *p = registration.text.c_str();
        Text camera;
        Text named_feature;
        const bool named_camera = read_word(&p, end, "register_feature_observer [");
        // Marks where the strings begin in the registration's text, so that the message can quote
        // them with their escapes as the file has them. The comparison itself uses the unescaped
        // values.
        const char *const camera_at = p;
        if (!named_camera || !read_text(&p, end, &camera) || camera.null || !read_word(&p, end, "] ")) {
            *why = "which names no open camera";
            return false;
        }
        const char *const feature_at = p;
        if (!read_text(&p, end, &named_feature) || named_feature.null) {
            *why = "which names no feature";
            return false;
        }
        // The camera is compared first, so when both differ the message blames the camera.
        const char *differs = camera.value != camera_id        ? "camera"
                              : named_feature.value != feature ? "feature"
                                                               : nullptr;
        if (differs != nullptr) {
            *why = "which registered its observer on [" + std::string(camera_at, feature_at - 2) + "] " +
                   std::string(feature_at, p) + ", not on this line's " + differs;
        }
        return differs == nullptr;
    }

    File *out_;
    unsigned version_;
    std::size_t number_ = 0;
    std::vector<unsigned> calls_of_;                 // calls so far, per thread
    std::vector<std::vector<std::size_t>> index_of_; // per thread, each call's index in out_->calls
    bool outputs_open_ = false;                      // the last call's output lines may follow
    std::size_t blamed_ = 0;                         // see blamed()
};

} // namespace

// Splits at every space without regard to quotes, which is enough for the words it looks at. For
// list_cameras ptr 1 ptr 80 it answers an array, capacity 1 and a count. A text of any other
// operation gives the defaults, with nothing to store into.
Outputs outputs_of(const std::string &text)
{
    Outputs outputs;
    std::vector<std::string> words;
    // Running while at equals the size gives an empty text one empty word, so words[0] exists
    // below.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t space = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    if (words.size() == 5 && words[0] == "list_cameras") {
        outputs.array = words[1] == "ptr";
        const char *p = words[2].c_str();
        unsigned long long capacity = 0;
        if (read_unsigned(&p, p + words[2].size(), 4294967295ULL, &capacity)) {
            outputs.capacity = static_cast<std::uint32_t>(capacity);
        }
        outputs.count = words[3] == "ptr";
    } else if (words[0] == "open_camera") {
        // Takes the last word instead of a fixed position, because an ID with spaces is split into
        // several: open_camera "a b" 1 ptr still ends in ptr.
        outputs.handle = words.back() == "ptr";
    }
    return outputs;
}

bool parse(const std::string &text, File *out, std::size_t *bad_line, std::string *reason)
{
    // Filled apart from *out, which is replaced only after the whole text has passed; on failure
    // the caller's File is left as it was.
    File file;
    std::unique_ptr<Parser> parser;
    std::size_t begin = 0;
    std::size_t number = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Computed before a carriage return is cut off, so the next line starts after the line
        // feed. For a last line without one it lies past the size and ends the loop.
        const std::size_t next = end + 1;
        if (end > begin && text[end - 1] == '\r') {
            --end;
        }
        ++number;
        *bad_line = number;
        const char *p = text.c_str() + begin;
        const char *stop = text.c_str() + end;
        begin = next;
        // Comes before the skipping of blank and # lines, so neither may stand above the version
        // line. It also means that the Parser exists for every later line.
        if (number == 1) {
            unsigned long long version = 0;
            const std::string magic = std::string(kMagic) + " ";
            if (!read_word(&p, stop, magic.c_str()) || !read_unsigned(&p, stop, 1000000, &version) || p != stop) {
                *reason = "not a recording: the first line must be \"" + magic + std::to_string(kVersion) + "\"";
                return false;
            }
            if (version < static_cast<unsigned long long>(kOldestVersion) ||
                version > static_cast<unsigned long long>(kVersion)) {
                *reason = "format version " + std::to_string(version) + "; this library reads versions " +
                          std::to_string(kOldestVersion) + " to " + std::to_string(kVersion);
                return false;
            }
            parser = std::make_unique<Parser>(&file, static_cast<unsigned>(version));
            continue;
        }
        if (p == stop || *p == '#') {
            continue;
        }
        // Only a raw zero byte is refused; a string that holds one writes it as \x00, which
        // read_text decodes.
        if (std::memchr(p, '\0', static_cast<std::size_t>(stop - p)) != nullptr) {
            *reason = "a zero byte";
            return false;
        }
        if (!parser->line(p, stop, number, reason)) {
            // Nonzero when the line just read only revealed that an earlier call's outputs were
            // wrong; the number reported is then that call's.
            if (parser->blamed() != 0) {
                *bad_line = parser->blamed();
            }
            return false;
        }
    }
    if (number == 0) {
        *bad_line = 1;
        *reason = "the file is empty";
        return false;
    }
    // Without this a recording that ends in a listing or an open lacking its output lines would be
    // accepted, as no later line would bring on the check.
    if (!parser->finish(reason)) {
        *bad_line = parser->blamed();
        return false;
    }
    *out = std::move(file);
    return true;
}

} // namespace recording
} // namespace tync_sim
