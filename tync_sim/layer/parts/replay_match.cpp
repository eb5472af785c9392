/*
 * Holds a session's calls against a recording and reports where the two part. Each question goes
 * to the replay object behind replaying_, which answers with a verdict and fills in a text saying
 * what the recording held. That text goes into a replay_diverged finding. Running out of memory
 * while asking never escapes: only the matching of a call turns it into a status, and the other
 * checks give up without a finding.
 */
#include "layer/parts/replay_match.h"

#include <new>
#include <string>

#include "layer/checks.h"
#include "recording/replay.h"

namespace tync_sim {

std::int32_t ReplayMatch::injected_in_replay() const noexcept
{
    // No current recorded call, or one whose failure was not injected, gives 0. A listing recorded
    // with an injected -9 gives -9 here, which the caller in the header turns into more_data and
    // 0.
    const recording::CallLine *recorded = replaying_->current();
    return recorded != nullptr && recorded->injected ? recorded->status : 0;
}

std::int32_t ReplayMatch::match_in_replay(const Call &call)
{
    std::string recorded;
    replay::Match match = replay::Match::after_divergence;
    try {
        match = replaying_->match(call, &recorded);
    } catch (const std::bad_alloc &) {
        // The replay cannot go on, and it is not the client's doing.
        replaying_->starve();
        return TYNC_ERR_OUT_OF_MEMORY;
    }
    switch (match) {
    case replay::Match::same:
        return TYNC_OK;
    case replay::Match::diverged:
        report_divergence(call, TYNC_ERR_INTERNAL, recorded);
        return TYNC_ERR_INTERNAL;
    // Answered like the divergence itself but not reported, so that one divergence does not yield
    // a finding for every call after it.
    case replay::Match::after_divergence:
        break;
    }
    return TYNC_ERR_INTERNAL;
}

// Being noexcept, this must catch the bad_alloc here, or the process would terminate.
void ReplayMatch::check_answer(const Call &call, std::int32_t status) noexcept
{
    std::string recorded;
    bool same = true;
    try {
        same = replaying_->answered(status, &recorded);
    } catch (const std::bad_alloc &) {
        same = true; // no room to say how: the replay goes on
    }
    if (!same) {
        report_divergence(call, status, recorded);
    }
}

void ReplayMatch::report_divergence(const Call &call, std::int32_t status, const std::string &recorded) noexcept
{
    // A shutdown's finding leaves out the status, since the session ends whatever the comparison
    // gave.
    const bool shutdown = call.is(Operation::shutdown);
    checker_->report(
        Rule::replay_diverged,
        [&] {
            return Finding{shutdown ? call.str() : call.str() + arrow(status),
                           "the replay went another way than its recording: " + recorded +
                               (shutdown ? "; the shutdown ends the session all the same, and every later call but "
                                           "tync_shutdown answers -1"
                                         : "; this call and every later one but tync_shutdown answer -1")};
        },
        trace_);
}

// Needs a replay to be set: replaying_ is used here without a null test, as it is in unplayed.
bool ReplayMatch::delivered_all(const std::string &where) noexcept
{
    std::string first;
    bool all = false;
    try {
        all = replaying_->delivered_all(&first);
    } catch (const std::bad_alloc &) {
        return false; // no room to say which: the session's events are left unchecked
    }
    // The report hangs on the text, not on the result: false with an empty text is returned
    // without a finding.
    if (!first.empty()) {
        checker_->report(
            Rule::replay_diverged,
            [&] {
                return Finding{where, "the replay went another way than its recording: the session ended without " +
                                          first + ", whose place the replay had reached"};
            },
            trace_);
    }
    return all;
}

void ReplayMatch::unplayed(const std::string &where, bool at_exit) noexcept
{
    std::string first;
    std::size_t remaining = 0;
    bool short_of_it = false;
    try {
        short_of_it = replaying_->unplayed(at_exit, &first, &remaining);
    } catch (const std::bad_alloc &) {
        short_of_it = false; // no room to say what: the replay ends quietly
    }
    if (!short_of_it) {
        return;
    }
    // at_exit also picks the wording, as the process may end with the run unfinished.
    checker_->report(
        Rule::replay_diverged,
        [&] {
            return Finding{where, std::string("the replay went another way than its recording: the ") +
                                      (at_exit ? "process is ending" : "run ended") +
                                      " before the recording did, and " + std::to_string(remaining) +
                                      " of its calls and observer calls were never played, the first " + first};
        },
        trace_);
}

} // namespace tync_sim
