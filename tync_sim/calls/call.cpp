// Calls as lines: escaping strings, naming handles, and writing a call.
#include "calls/call.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tync_sim {

// ---- Strings and handles ------------------------------------------------------

void append_quoted(std::string *out, const char *text, std::size_t max_bytes)
{
    *out += '"';
    // The closing quote is written either way, and the dots go outside it, so a cut text cannot be
    // mistaken for one that itself ends in dots. max_bytes bounds the escaped text alone; quotes
    // and dots come on top.
    if (append_escaped(out, text, max_bytes)) {
        *out += '"';
    } else {
        *out += "\"...";
    }
}

// Copies text byte by byte up to its terminator, so text must not be null. On false, what fitted
// has already been appended.
bool append_escaped(std::string *out, const char *text, std::size_t max_bytes)
{
    // Counts bytes written, not bytes read: a line feed takes one byte of text but four of the
    // limit.
    std::size_t used = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        // Where plain char is signed, bytes from 0x80 up would be negative, pass the test for
        // control bytes and be escaped instead of kept.
        const unsigned char c = static_cast<unsigned char>(*p);
        // Room for the longest form, the four characters of \xNN, and the terminator.
        char escaped[5] = {static_cast<char>(c), '\0'};
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = static_cast<char>(c);
            escaped[2] = '\0';
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        }
        const std::size_t length = std::strlen(escaped);
        // Tested before appending, so an escape is written whole or not at all: with a limit of 4,
        // two letters and a line feed give just the letters, as 2 + 4 exceeds 4.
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
        // SIZE_MAX means the ID is never cut in a recording.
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
    // A null string is written as null and takes no share: with one of two strings null, the other
    // gets all 2,816 bytes.
    for (int i = 0; i < count_; ++i) {
        texts += args_[i].kind == Arg::text_arg && args_[i].value != nullptr ? 1 : 0;
    }
    // The case of no strings keeps the division from dividing by zero.
    const std::size_t share = form == Form::recording ? SIZE_MAX
                              : texts == 0            ? kMaxCallText
                                                      : (kMaxCallText - 256) / static_cast<std::size_t>(texts);

    std::string &line = *out;
    // Assigning, then appending, reuses the capacity *out already has. The arguments are stored as
    // pointers, so their strings must still be alive here and must not lie in *out, which this
    // line overwrites.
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
            // Only whether the pointer is null is written, so the text does not change with
            // addresses.
            line += arg.value == nullptr ? "null" : "ptr";
            break;
        case Arg::handle_arg:
            if (form == Form::trace) {
                line += describe_handle(handle_);
            } else {
                append_recorded_handle(&line, handle_);
            }
            break;
        }
    }
}

std::string describe_handle(const HandleName &name)
{
    switch (name.kind) {
    case HandleName::null_handle:
        return "null";
    case HandleName::open:
    case HandleName::stale: {
        // The ID comes from the library: escaped and cut as a string
        // argument is, so that it can neither split a line nor swell it.
        std::string text = "[";
        // Here the dots stand inside the brackets, before any session.
        if (!append_escaped(&text, name.camera_id, kMaxIdText)) {
            text += "...";
        }
        if (name.kind == HandleName::stale) {
            text += " of session " + std::to_string(name.session);
        }
        return text + "]";
    }
    case HandleName::unknown:
        break;
    }
    // The longest result has 16 hexadecimal digits: 11 characters before them, the bracket and the
    // terminator make 29 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "[unknown 0x%llx]",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(name.value)));
    return text;
}

} // namespace tync_sim
