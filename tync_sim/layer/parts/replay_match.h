// The replay's part of the layer: in a replay (replay=FILE), each call must
// be the one the recording holds next for its thread (match), its injected
// failure is the one the recording holds for it (injected), its answer must
// be the recorded one (answered), and what was never played is reported at
// the end (unplayed). Outside a replay, the failures TYNC_SIM's fail.*
// injects.
#ifndef TYNC_SIM_LAYER_PARTS_REPLAY_MATCH_H
#define TYNC_SIM_LAYER_PARTS_REPLAY_MATCH_H

#include <cstdint>
#include <string>

#include "calls/call.h"
#include "calls/operations.h"
#include "layer/chassis.h"
#include "layer/scenario.h"
#include "tync.h"

namespace tync_sim {

class Checker;
class Trace;
namespace replay {
class Replay;
}

class ReplayMatch {
public:
    ReplayMatch(Checker *checker, Trace *trace) : checker_(checker), trace_(trace) {}

    // Whether the session replays a recording, and the replay it plays (set
    // by the startup; null for none).
    bool on() const { return replaying_ != nullptr; }
    void set(replay::Replay *replaying) { replaying_ = replaying; }

    // Matches the call against the recording in a replay. Returns 0, or the
    // status that a call after a divergence answers.
    std::int32_t match(const Call &call) { return replaying_ != nullptr ? match_in_replay(call) : TYNC_OK; }
    // The failure injected into a call of operation on feature (or null), or
    // 0: in a replay, the one the recording holds for it.
    std::int32_t injected(const Scenario &scenario, Operation operation, const char *feature) const
    {
        return replaying_ != nullptr ? injected_in_replay() : scenario.failure(operation, feature);
    }
    // The failure injected into the call in flight, by what the operation's
    // fail.* keys name. A listing's injected -9 goes down (the listing
    // answers it by contract): it sets more_data and returns 0.
    template <Operation operation>
    std::int32_t injected(const Scenario &scenario, std::uint32_t *list_calls, InFlight<operation> &flight) const
    {
        constexpr FailQualifier qualifier = kOperations[static_cast<int>(operation)].qualifier;
        if constexpr (qualifier == FailQualifier::feature) {
            return injected(scenario, operation, flight.args.feature);
        } else if constexpr (qualifier == FailQualifier::call_number) {
            const std::uint32_t number = ++*list_calls;
            const std::int32_t failure =
                replaying_ != nullptr ? injected(scenario, operation, nullptr) : scenario.listing_failure(number);
            flight.more_data = failure == TYNC_ERR_MORE_DATA;
            return flight.more_data ? TYNC_OK : failure;
        } else {
            return injected(scenario, operation, nullptr);
        }
    }
    // Once the call is answered: in a replay, the answer checked against
    // the recording's.
    void answered(const Call &call, std::int32_t status) noexcept
    {
        if (replaying_ != nullptr) {
            check_answer(call, status);
        }
    }
    // At a shutdown, once the library's has returned: whether the replay
    // made every observer call the recording holds in the session; if it
    // left one out, that is its divergence, reported here, and no event of
    // the session's counts as lost by the library.
    bool delivered_all(const std::string &where) noexcept;
    // At the shutdown that ends the recording's last session, or at the
    // process's exit: whatever of the recording was never played.
    void unplayed(const std::string &where, bool at_exit) noexcept;

private:
    std::int32_t injected_in_replay() const noexcept;
    std::int32_t match_in_replay(const Call &call);
    void check_answer(const Call &call, std::int32_t status) noexcept;
    TYNC_COLD void report_divergence(const Call &call, std::int32_t status, const std::string &recorded) noexcept;

    Checker *checker_;
    Trace *trace_;
    replay::Replay *replaying_ = nullptr; // the calls go down to the simulated cameras' replay
};

} // namespace tync_sim

#endif
