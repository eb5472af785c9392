// Scenario: how the simulated library behaves, read once per session by
// tync_startup (and, for calls made before the first startup, at the first
// call) from the environment variable TYNC_SIM, a ';'-separated list of
// key=value items.
#ifndef TYNC_SIM_LAYER_SCENARIO_H
#define TYNC_SIM_LAYER_SCENARIO_H

#include <cstdint>
#include <map>
#include <string>

#include "calls/operations.h"
#include "cameras/simulated_cameras.h"
#include "layer/checks.h"

namespace tync_sim {

struct Scenario {
    CameraSettings camera;   // cameras=, open.no_handle=, hotplug=, events=: the simulated cameras'
    CheckSettings checks;    // checks=, checks.mute=, checks.limit=, checks.observer_budget_ms=
    std::string camera_item; // an item that describes the simulated cameras (replay= first), if any
    std::string replay;      // replay=FILE: the recording to play instead of the simulated cameras
    std::string reports;     // reports=PATH: the file each report is also written to, as a JSON line

    // fail.<operation>[.<qualifier>]=CODE, keyed by "<operation>" or
    // "<operation>.<qualifier>". The qualifier is a feature name, or for
    // list_cameras the number of the call (1 is the first).
    std::map<std::string, std::int32_t> failures;

    // The injected failure for this operation, most specific rule first, or 0.
    std::int32_t failure(Operation operation, const char *qualifier) const;
    // The injected failure for the listing call with this number (1 is the first), or 0.
    std::int32_t listing_failure(std::uint32_t call) const;
};

// Every key at its default, from the table of settings in scenario.cpp:
// what a session without TYNC_SIM runs with.
Scenario default_scenario();

// Parses a TYNC_SIM value, each key it does not give at its default. On a bad item (an unknown key, a malformed value,
// or a key given twice) returns false and names the item and what is wrong
// with it.
bool parse_scenario(const std::string &text, Scenario *out, std::string *bad_item, std::string *reason);

} // namespace tync_sim

#endif
