// Misuse checks: the rules' IDs and the reporter.
#include "checks.h"

#include <cstdlib>

#include "trace.h"

namespace tync_sim {

namespace {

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
    for (std::uint32_t &count : reported_) {
        count = 0;
    }
    observer_budget_ns_.store(std::chrono::nanoseconds(std::chrono::milliseconds(settings.observer_budget_ms)).count(),
                              std::memory_order_relaxed);
}

void Checker::report(Rule rule, const std::string &call, const std::string &problem, const std::string &fix,
                     Trace *trace)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const int index = static_cast<int>(rule);
    if (settings_.action == CheckAction::off || (settings_.muted >> index & 1u) != 0) {
        return;
    }
    const std::uint32_t count = ++reported_[index];
    const bool over_limit = settings_.limit != 0 && count > settings_.limit;
    const bool abort = settings_.action == CheckAction::abort;
    const std::uint32_t limit = settings_.limit;
    lock.unlock();

    if (trace != nullptr && trace->on()) {
        trace->write("misuse " + std::string(kRuleIds[index]) + " " + call);
    }
    if (!over_limit) {
        std::string line = "tync: " + std::string(kRuleIds[index]) + ": " + call + ": " + problem + ". " + fix + ".\n";
        if (count == limit) {
            line += "tync: " + std::string(kRuleIds[index]) + ": reported " + std::to_string(limit) +
                    " times; further reports of it are left out (TYNC_SIM checks.limit)\n";
        }
        write_error_line(line);
    }
    if (abort) {
        write_error_line("tync: checks=abort: ending the process at the first misuse\n");
        std::abort();
    }
}

} // namespace tync_sim
