// The standard features as tync.h describes them, known to the layer on its
// own: it stands in front of libraries it did not write, and checks them
// against the contract, not against the simulated cameras. The table says
// each feature's type; a camera's model follows a client's successful calls
// to tell which event each command raises, so that an event the library
// then never delivers is seen.
#ifndef TYNC_SIM_LAYER_STANDARD_FEATURES_H
#define TYNC_SIM_LAYER_STANDARD_FEATURES_H

#include <array>
#include <cstdint>

namespace tync_sim {
namespace standard {

enum class Type : std::uint8_t { enumeration, command, event };

// The events, in the order of EventSelector's entries.
constexpr int kEventCount = 4;

struct Feature {
    const char *name;
    Type type;
    int event; // an event feature: the event it signals; a command: the event it raises; else -1
};

// The feature with this name, or null when tync.h names no such feature (a
// library may have more: the layer lets a call on one go down).
const Feature *find(const char *name);

// What a type is called in a report: "an enumeration", ...
const char *type_name(Type type);

// One open camera as tync.h describes it: idle, EventSelector at
// AcquisitionStart, every notification Off. Fed only with calls the
// library answered 0.
class CameraModel {
public:
    // feature: the standard feature the call named (find()), or null.
    void set_enum(const Feature *feature, const char *entry);
    // The event that running the command raised with its notification On
    // or Once (which then goes back to Off), or -1.
    int run_command(const Feature *command);

private:
    int selected_ = 0;
    std::array<std::uint8_t, kEventCount> notification_{}; // 0 Off, 1 On, 2 Once
    bool acquiring_ = false;
};

} // namespace standard
} // namespace tync_sim

#endif
