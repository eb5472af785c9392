// The race: a helper that formats a log line into a static buffer and
// returns it, used by the observer (to log the event) and by the main
// thread (to log each command). Two threads formatting at once write the
// same buffer: a data race, and a line that mixes both. Corrected: each
// caller gives the buffer to format into.
#include <cstdio>
#include <cstring>

#include "race_client.h"

namespace {

constexpr std::size_t kLine = 64;

#ifndef CORRECTED
const char *describe(const char *what)
{
    static char line[kLine];
    std::snprintf(line, sizeof line, "[camera] %s", what);
    return line;
}
#else
const char *describe(const char *what, char (&line)[kLine])
{
    std::snprintf(line, sizeof line, "[camera] %s", what);
    return line;
}
#endif

std::size_t logged = 0; // the observer's, read after tync_shutdown

void observe(tync_handle, const char *feature, void *)
{
#ifndef CORRECTED
    logged += std::strlen(describe(feature));
#else
    char line[kLine];
    logged += std::strlen(describe(feature, line));
#endif
}

} // namespace

int main()
{
    const int status = run_around_the_command(observe, [](tync_handle) {
#ifndef CORRECTED
        const char *line = describe("AcquisitionStart returned");
#else
        char buffer[kLine];
        const char *line = describe("AcquisitionStart returned", buffer);
#endif
        std::printf("%s\n", line);
    });
    std::printf("%zu\n", logged);
    return status;
}
