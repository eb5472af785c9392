// Misuse checks: the rules' IDs and the reporter.
#include "checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trace.h"

namespace tync_sim {

namespace {

// Decides whether a misuse is reported, and words the report. A rule's number is the key
// throughout: it indexes this table, the counters and the bits of the muted mask, so the IDs must
// stand in the order of the Rule enumerators; the assertion below checks their number, not their
// order. decide reads the settings and counts under the mutex and fills a Decision, from which
// write works without going back to them.
const char *const kRuleIds[] = {
    "TYNC-NOT-STARTED",          "TYNC-STALE-HANDLE",         "TYNC-UNKNOWN-HANDLE", "TYNC-ALREADY-STARTED",
    "TYNC-SHUTDOWN-NOT-STARTED", "TYNC-SHUTDOWN-IN-OBSERVER", "TYNC-BAD-ARGUMENT",   "TYNC-WRONG-FEATURE-TYPE",
    "TYNC-DUPLICATE-OBSERVER",   "TYNC-SLOW-OBSERVER",        "TYNC-NO-SHUTDOWN",
};
static_assert(sizeof kRuleIds / sizeof kRuleIds[0] == static_cast<std::size_t>(Rule::count), "every rule has an ID");

} // namespace

const char *rule_id(Rule rule)
{
    return kRuleIds[static_cast<int>(rule)];
}

// Leaves *rule untouched when no ID matches; the comparison is exact, case included.
bool find_rule(const std::string &id, Rule *rule)
{
    for (int i = 0; i < static_cast<int>(Rule::count); ++i) {
        if (id == kRuleIds[i]) {
            *rule = static_cast<Rule>(i);
            return true;
        }
    }
    return false;
}

void Checker::configure(const CheckSettings &settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    // Counts start again with each configuration, so the new limit applies from zero.
    for (std::uint32_t &count : reported_) {
        count = 0;
    }
    observer_budget_ns_.store(std::chrono::nanoseconds(std::chrono::milliseconds(settings.observer_budget_ms)).count(),
                              std::memory_order_relaxed);
}

bool Checker::decide(Rule rule, Decision *decision) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int index = static_cast<int>(rule);
    // An off or muted rule returns before the count, so it uses up none of its limit.
    if (settings_.action == CheckAction::off || (settings_.muted >> index & 1u) != 0) {
        return false;
    }
    const std::uint32_t count = ++reported_[index];
    // With a limit of 3, reports 1 to 3 go to stderr, the third also carries the closing notice,
    // and the fourth reaches only the trace. A limit of 0 means no limit.
    decision->to_stderr = settings_.limit == 0 || count <= settings_.limit;
    decision->last_before_limit = count == settings_.limit;
    decision->abort = settings_.action == CheckAction::abort;
    decision->limit = settings_.limit;
    return true;
}

void Checker::write(Rule rule, const Finding &finding, const Decision &decision, Trace *trace)
{
    const std::string id = kRuleIds[static_cast<int>(rule)];
    // Traced before the stderr test, so the trace keeps reports beyond the limit.
    if (trace != nullptr) {
        trace->write([&] { return "misuse " + id + " " + finding.call; });
    }
    if (!decision.to_stderr) {
        return;
    }
    std::string line = "tync: " + id + ": " + finding.call + ": " + finding.problem + ". " + finding.fix + ".\n";
    if (decision.last_before_limit) {
        line += "tync: " + id + ": reported " + std::to_string(decision.limit) +
                " times; further reports of it are left out (TYNC_SIM checks.limit)\n";
    }
    write_error_line(line);
}

void Checker::write_short(Rule rule) noexcept
{
    // Made without the heap, which has just failed.
    char line[160];
    std::snprintf(line, sizeof line, "tync: %s: (the report could not be made for want of memory)\n",
                  kRuleIds[static_cast<int>(rule)]);
    write_error_line(line, std::strlen(line));
}

void Checker::end_process() noexcept
{
    ending_.store(true);
    static const char kLine[] = "tync: checks=abort: ending the process at the first misuse\n";
    // The size less one leaves out the terminating null.
    write_error_line(kLine, sizeof kLine - 1);
    std::abort();
}

} // namespace tync_sim
