// Call trace: when TYNC_SIM_TRACE names a file, every call into the library
// and every observer call appends one line to it, e.g.
//   run_command null "AcquisitionStop" -> -4
#ifndef TYNC_SIM_TRACE_H
#define TYNC_SIM_TRACE_H

#include <cstdint>
#include <string>

namespace tync_sim {

// One trace line, built argument by argument in call order and written whole
// by end(). Costs one getenv when tracing is off.
class TraceLine {
public:
    explicit TraceLine(const char *operation);

    TraceLine &text(const char *value);   // "quoted", or null
    TraceLine &number(long long value);   // signed decimal
    TraceLine &pointer(const void *value); // ptr, or null
    // A camera handle: [<camera ID>] when the library knows it, [0x...] when
    // it does not, null when it is null.
    TraceLine &handle(const void *value, const char *camera_id);

    void end();                            // a call without a status
    std::int32_t end(std::int32_t status); // appends " -> status"; returns it

private:
    void write();

    bool on_;
    std::string path_;
    std::string line_;
};

} // namespace tync_sim

#endif
