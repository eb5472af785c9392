// Fuzz target: the input bytes are read as a recording, as the replay reads
// the file that TYNC_SIM's replay= names. Whatever they are, reading ends
// without a crash, a leak or undefined behaviour, and:
//   - a refusal names a line of the input (from 1) and says what is wrong;
//   - an accepted recording keeps what the replay relies on: every call
//     belongs to a thread from t1 to the highest one, each thread's calls are
//     numbered 1, 2, ... in file order, a listing filled no more records than
//     it found, and only an open that answered 0 stored a handle.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recording/format.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &input)
{
    std::fprintf(stderr, "fuzz_recording: %s\n--- input:\n%s\n", what, input.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    tync_sim::recording::File file;
    std::size_t line = 0;
    std::string reason;
    if (!tync_sim::recording::parse(text, &file, &line, &reason)) {
        std::size_t lines = 1;
        for (const char c : text) {
            lines += c == '\n' ? 1 : 0;
        }
        if (line == 0 || line > lines || reason.empty()) {
            fail("a refusal that names no line of the input, or no reason", text);
        }
        return 0;
    }
    std::vector<unsigned> calls_of(file.threads, 0);
    for (const tync_sim::recording::CallLine &call : file.calls) {
        if (call.thread == 0 || call.thread > file.threads) {
            fail("a call of a thread outside t1 .. the highest", text);
        }
        if (call.number != ++calls_of[call.thread - 1]) {
            fail("a thread's calls are not numbered in file order", text);
        }
        if (call.entries.size() > call.found || (!call.has_found && !call.entries.empty())) {
            fail("a listing filled more records than it found", text);
        }
        const bool opened = call.has_status && call.status == 0 && !call.injected;
        if (call.stored != tync_sim::recording::CallLine::Stored::nothing &&
            (!opened || call.text.substr(0, call.text.find(' ')) != "open_camera")) {
            fail("a handle stored by a call that is not an open that answered 0", text);
        }
    }
    return 0;
}
