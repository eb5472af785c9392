// Call trace: formats the lines and appends them to the trace file. Lines are
// written whole under one lock, so the event thread's observer lines never
// tear the caller's lines.
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tync_sim {

namespace {

std::mutex &trace_mutex()
{
    static std::mutex *mutex = new std::mutex; // outlives every thread
    return *mutex;
}

} // namespace

TraceLine::TraceLine(const char *operation)
{
    const char *path = std::getenv("TYNC_SIM_TRACE");
    on_ = path != nullptr && path[0] != '\0';
    if (on_) {
        path_ = path;
        line_ = operation;
    }
}

TraceLine &TraceLine::text(const char *value)
{
    if (!on_) {
        return *this;
    }
    if (value == nullptr) {
        line_ += " null";
        return *this;
    }
    // Bytes are kept as they are, so that what reached the library can be
    // compared verbatim; only what would break the line's shape is escaped.
    line_ += " \"";
    for (const char *p = value; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            line_ += '\\';
            line_ += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            line_ += escaped;
        } else {
            line_ += static_cast<char>(c);
        }
    }
    line_ += '"';
    return *this;
}

TraceLine &TraceLine::number(long long value)
{
    if (on_) {
        line_ += ' ';
        line_ += std::to_string(value);
    }
    return *this;
}

TraceLine &TraceLine::pointer(const void *value)
{
    if (on_) {
        line_ += value == nullptr ? " null" : " ptr";
    }
    return *this;
}

TraceLine &TraceLine::handle(const void *value, const char *camera_id)
{
    if (!on_) {
        return *this;
    }
    if (value == nullptr) {
        line_ += " null";
    } else if (camera_id != nullptr) {
        line_ += " [";
        line_ += camera_id;
        line_ += ']';
    } else {
        char address[32];
        std::snprintf(address, sizeof address, " [0x%llx]",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
        line_ += address;
    }
    return *this;
}

void TraceLine::end()
{
    if (on_) {
        write();
    }
}

std::int32_t TraceLine::end(std::int32_t status)
{
    if (on_) {
        line_ += " -> ";
        line_ += std::to_string(status);
        write();
    }
    return status;
}

void TraceLine::write()
{
    line_ += '\n';
    std::lock_guard<std::mutex> lock(trace_mutex());
    // Opened per line: the file is complete after every call, even if the
    // client crashes or never shuts the library down.
    if (std::FILE *file = std::fopen(path_.c_str(), "ab")) {
        std::fwrite(line_.data(), 1, line_.size(), file);
        std::fclose(file);
    }
    on_ = false;
}

} // namespace tync_sim
