// The standard features as tync.h describes them, in one table: each
// feature's name and type, an enumeration's entries and default, the event
// an event feature signals and the event a command raises. The simulated
// cameras are made of it, and the layer checks every library's calls
// against it (it stands in front of libraries it did not write, and knows
// the features from the contract, not from the cameras). docs/simulator.md's
// feature table is checked against it cell by cell (scripts/check-docs).
#ifndef TYNC_SIM_MODEL_FEATURES_H
#define TYNC_SIM_MODEL_FEATURES_H

#include <cstdint>

namespace tync_sim {
namespace standard {

enum class Type : std::uint8_t { enumeration, command, event };

// The events, numbered in the order of EventSelector's entries, which name
// them.
constexpr int kEventCount = 4;
constexpr int kNoEvent = -1;

// EventNotification's entries, in their order in the table.
enum Notification : std::uint8_t { notification_off, notification_on, notification_once };

struct Feature {
    const char *name;
    const char *const *entries; // an enumeration: its entries; else null
    int event;                  // an event feature: the event it signals; a command: the event it raises; else -1
    int entry_count;
    int default_entry; // an enumeration: its entry on a camera just opened; else -1
    Type type;
    bool starts; // a command: the camera acquires after it (else it stops acquiring)
};

// The feature with this name, or null when tync.h names no such feature (a
// library may have more: the layer lets a call on one go down). Reads at
// most one byte more than the longest standard name, so a long name costs
// no more than a short one.
const Feature *find(const char *name);

// What a type is called in a report: "an enumeration", ...
const char *type_name(Type type);

// The index of entry among an enumeration's entries, or -1.
int entry_index(const Feature &enumeration, const char *entry);

// The event feature that signals event (0 to kEventCount - 1).
const Feature &event_feature(int event);

// The two enumerations, rows of the table: EventSelector selects the event
// whose EventNotification a set changes.
extern const Feature &kEventSelector;
extern const Feature &kEventNotification;

} // namespace standard
} // namespace tync_sim

#endif
