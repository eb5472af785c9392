// Reading a recording (format.h).
#include "recording/format.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "layer/operations.h"

namespace tync_sim {
namespace recording {

namespace {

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
    const char *at = *p;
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
            out->value += static_cast<char>(hex_digit(at[1]) * 16 + hex_digit(at[2]));
            at += 2;
        } else {
            return false;
        }
    }
    return false; // no closing quote
}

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
        if (value > max) {
            return false;
        }
    }
    if (at == *p) {
        return false;
    }
    *out = value;
    *p = at;
    return true;
}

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
    if (!read_word(p, end, "t") || !read_unsigned(p, end, 1000000, &number) || number == 0) {
        return false;
    }
    *thread = static_cast<unsigned>(number);
    if (call == nullptr) {
        return true;
    }
    if (!read_word(p, end, "#") || !read_unsigned(p, end, 4000000000ULL, &number) || number == 0) {
        return false;
    }
    *call = static_cast<unsigned>(number);
    return true;
}

// The operation the call's text begins with.
bool known_operation(const std::string &text, Operation *operation)
{
    const std::string name = text.substr(0, text.find(' '));
    for (const OperationInfo &info : kOperations) {
        if (info.operation != Operation::observer && name == info.name) {
            *operation = info.operation;
            return true;
        }
    }
    return false;
}

class Parser {
public:
    explicit Parser(File *out) : out_(out) {}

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

private:
    Call *last() { return out_->calls.empty() ? nullptr : &out_->calls.back(); }
    bool last_is(Operation operation) const
    {
        Operation found = Operation::count;
        return !out_->calls.empty() && known_operation(out_->calls.back().text, &found) && found == operation;
    }

    bool call(const char *p, const char *end, std::string *reason)
    {
        Call call;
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
            if (rest.size() > injected_length &&
                rest.compare(rest.size() - injected_length, injected_length, kInjected) == 0) {
                call.injected = true;
                rest.resize(rest.size() - injected_length);
            }
            const std::size_t arrow = rest.rfind(" -> ");
            const char *status = arrow == std::string::npos ? nullptr : rest.c_str() + arrow + 4;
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
        if (call.thread > calls_of_.size()) {
            calls_of_.resize(call.thread, 0);
        }
        call.number = ++calls_of_[call.thread - 1];
        out_->calls.push_back(std::move(call));
        return true;
    }

    bool found(const char *p, const char *end, std::string *reason)
    {
        unsigned long long count = 0;
        if (!last_is(Operation::list_cameras) || last()->has_found) {
            *reason = "found follows only the line of a listing, once";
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
        if (!last_is(Operation::list_cameras) || !last()->has_found || last()->entries.size() >= last()->found) {
            *reason = "entry follows only the found line of a listing, at most that many times";
            return false;
        }
        Entry entry;
        for (Text &field : entry.fields) {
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
        if (!last_is(Operation::open_camera) || last()->status != 0 || last()->injected ||
            last()->stored != Call::Stored::nothing) {
            *reason = "handle follows only the line of an open that answered 0, once";
            return false;
        }
        Text id;
        if (!read_text(&p, end, &id) || p != end) {
            *reason = "expected the camera's quoted ID, or null";
            return false;
        }
        last()->stored = id.null ? Call::Stored::null_handle : Call::Stored::handle;
        last()->handle_id = id.value;
        return true;
    }

    bool observer(const char *p, const char *end, std::string *reason)
    {
        Observer observer;
        Text id;
        Text feature;
        if (last() == nullptr) {
            *reason = "an observer call comes after a call";
            return false;
        }
        if (!read_thread(&p, end, &observer.thread, &observer.call) || !read_word(&p, end, " [") ||
            !read_text(&p, end, &id) || id.null || !read_word(&p, end, "] ") || !read_text(&p, end, &feature) ||
            feature.null || p != end) {
            *reason = "expected the registering call (e.g. t1#4), the camera's quoted ID in brackets, and the "
                      "feature's quoted name";
            return false;
        }
        observer.camera_id = id.value;
        observer.feature = feature.value;
        last()->observers_after.push_back(std::move(observer));
        return true;
    }

    File *out_;
    std::size_t number_ = 0;
    std::vector<unsigned> calls_of_; // calls so far, per thread
};

} // namespace

bool parse(const std::string &text, File *out, std::size_t *bad_line, std::string *reason)
{
    File file;
    Parser parser(&file);
    std::size_t begin = 0;
    std::size_t number = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::size_t next = end + 1;
        if (end > begin && text[end - 1] == '\r') {
            --end;
        }
        ++number;
        *bad_line = number;
        const char *p = text.c_str() + begin;
        const char *stop = text.c_str() + end;
        begin = next;
        if (number == 1) {
            unsigned long long version = 0;
            const std::string magic = std::string(kMagic) + " ";
            if (!read_word(&p, stop, magic.c_str()) || !read_unsigned(&p, stop, 1000000, &version) || p != stop) {
                *reason = "not a recording: the first line must be \"" + magic + std::to_string(kVersion) + "\"";
                return false;
            }
            if (version != static_cast<unsigned long long>(kVersion)) {
                *reason = "format version " + std::to_string(version) + "; this library reads version " +
                          std::to_string(kVersion);
                return false;
            }
            continue;
        }
        if (p == stop || *p == '#') {
            continue;
        }
        if (std::memchr(p, '\0', static_cast<std::size_t>(stop - p)) != nullptr) {
            *reason = "a zero byte";
            return false;
        }
        if (!parser.line(p, stop, number, reason)) {
            return false;
        }
    }
    if (number == 0) {
        *bad_line = 1;
        *reason = "the file is empty";
        return false;
    }
    *out = std::move(file);
    return true;
}

} // namespace recording
} // namespace tync_sim
