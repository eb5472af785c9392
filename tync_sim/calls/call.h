// Calls as lines: how the trace, the misuse reports and the recording write
// a call into the library or a call of an observer. Below both the layer and
// the recording, which share it; nothing here does any input or output.
#ifndef TYNC_SIM_CALLS_CALL_H
#define TYNC_SIM_CALLS_CALL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "calls/operations.h"

namespace tync_sim {

// How the trace and misuse reports name a handle, decided when the call
// comes in, under the library's lock.
struct HandleName {
    enum Kind : std::uint8_t { null_handle, open, stale, unknown } kind = null_handle;
    const char *camera_id = nullptr; // open or stale: the camera's ID
    std::uint64_t session = 0;       // stale: the session that issued it
    const void *value = nullptr;     // unknown: the value as passed
};

//   null                   the null handle
//   [SIM-3]                open in the running session
//   [SIM-3 of session 2]   issued by an earlier session, or by the latest one
//                          after its shutdown began
//   [unknown 0x1234]       not a handle the library remembers issuing
// A camera ID is escaped as a string argument is (append_escaped, below)
// and cut after kMaxIdText bytes, ending in "...".
constexpr std::size_t kMaxIdText = 128;
std::string describe_handle(const HandleName &name);

// The longest a call's text may grow. Its string arguments share all of it
// but 256 bytes, equally: one string is cut past 2,816 bytes, each of two
// past 1,408. A cut string ends in "... (strace's -s does the same), so that
// every line, report text included, stays under the 4,096 bytes that one
// write to a pipe delivers whole.
constexpr std::size_t kMaxCallText = 3072;

// Appends text to out in double quotes, escaping '"', '\' and control bytes
// (\xNN) so that the result stays on one line; other bytes are kept as they
// are, so that what reached the library can be compared verbatim. Past
// max_bytes of output the text is cut and the quote is followed by "...".
void append_quoted(std::string *out, const char *text, std::size_t max_bytes = kMaxCallText);
// The same without the quotes: false when the text was cut.
bool append_escaped(std::string *out, const char *text, std::size_t max_bytes);

// " -> status", as the line of a call that returns a status ends.
inline std::string arrow(std::int32_t status)
{
    return " -> " + std::to_string(status);
}

// One call into the library, or one call of an observer, with its arguments
// in call order.
class Call {
public:
    explicit Call(Operation operation) : operation_(operation_name(operation)), kind_(operation) {}
    bool is(Operation operation) const { return kind_ == operation; }

    // Recording an argument only stores it: these run on every call.
    Call &text(const char *value) { return add({Arg::text_arg, value, 0}); }         // "quoted", or null
    Call &number(long long value) { return add({Arg::number_arg, nullptr, value}); } // decimal
    Call &pointer(const void *value) { return add({Arg::pointer_arg, value, 0}); }   // ptr, or null
    Call &handle(const HandleName &name)
    {
        handle_ = name; // a call names at most one handle
        return add({Arg::handle_arg, nullptr, 0});
    }

    // How a call is written: as the trace writes it, at most about
    // kMaxCallText bytes long; or as a recording holds it, whole, with a
    // handle named by its camera's quoted ID (["SIM-0"], ["SIM-0" of
    // session 2]) and one the library never issued as [unknown], so that
    // nothing of it depends on an address.
    enum class Form : std::uint8_t { trace, recording };

    // "operation arg arg ...".
    std::string str(Form form = Form::trace) const;
    // The same into *out, replacing what it held: no allocation while its
    // capacity suffices.
    void write(std::string *out, Form form) const;

private:
    struct Arg {
        enum Kind : std::uint8_t { text_arg, number_arg, pointer_arg, handle_arg } kind;
        const void *value;
        long long number;
    };
    static constexpr int kMaxArgs = kMaxParameters > 3 ? kMaxParameters : 3; // an observer's call has 3

    Call &add(const Arg &arg)
    {
        if (count_ < kMaxArgs) {
            args_[count_++] = arg;
        }
        return *this;
    }

    const char *operation_;
    Operation kind_;
    Arg args_[kMaxArgs]; // the first count_ are set
    HandleName handle_;  // what the handle argument names
    int count_ = 0;
};

} // namespace tync_sim

#endif
