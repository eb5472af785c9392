// Misuse checks: the rules' IDs and the reporter.
#include "layer/checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "layer/trace.h"

namespace tync_sim {

constexpr RuleInfo kRules[static_cast<int>(Rule::count)] = {
    {Rule::not_started, "TYNC-NOT-STARTED",
     "any call but tync_startup and tync_shutdown before the first startup, from the moment a shutdown begins, or "
     "after it",
     "call the library only between a successful tync_startup and its tync_shutdown; stop your own threads first"},
    {Rule::stale_handle, "TYNC-STALE-HANDLE", "a handle that an earlier session issued",
     "open the camera again in the new session"},
    {Rule::unknown_handle, "TYNC-UNKNOWN-HANDLE", "a non-null handle the library did not issue",
     "pass only the handle that tync_open_camera stored, unchanged"},
    {Rule::already_started, "TYNC-ALREADY-STARTED", "tync_startup while started, or from an observer",
     "start once; again only after the shutdown returned"},
    {Rule::shutdown_not_started, "TYNC-SHUTDOWN-NOT-STARTED", "tync_shutdown while the library is not started",
     "one shutdown per startup that returned 0, and no other"},
    {Rule::shutdown_in_observer, "TYNC-SHUTDOWN-IN-OBSERVER", "tync_shutdown from inside an observer",
     "shut down from your own thread"},
    {Rule::bad_argument, "TYNC-BAD-ARGUMENT", "an argument outside the contract", "pass what tync.h says"},
    {Rule::wrong_feature_type, "TYNC-WRONG-FEATURE-TYPE", "a feature used as a type it is not",
     "register on Event<Name>; set enumerations; run commands"},
    {Rule::duplicate_observer, "TYNC-DUPLICATE-OBSERVER",
     "the same observer and context registered again on the same feature of the same camera",
     "register each observer once: registrations last until the shutdown"},
    {Rule::slow_observer, "TYNC-SLOW-OBSERVER", "an observer that ran longer than checks.observer_budget_ms",
     "return quickly from observers: they hold up every later event and the shutdown"},
    {Rule::no_shutdown, "TYNC-NO-SHUTDOWN", "the process ends with the library still started",
     "call tync_shutdown before exiting"},
    {Rule::lib_event_after_shutdown, "TYNC-LIB-EVENT-AFTER-SHUTDOWN",
     "the next library called an observer after the tync_shutdown of its session returned; the call is not passed "
     "on, since the observer's context may be gone",
     "a fault of the library: report it to its maker"},
    {Rule::lib_event_on_caller_thread, "TYNC-LIB-EVENT-ON-CALLER-THREAD",
     "the next library called an observer on the thread of a client's call, inside that call",
     "a fault of the library: report it to its maker; an observer that takes a lock the caller holds deadlocks"},
    {Rule::lib_no_handle, "TYNC-LIB-NO-HANDLE",
     "the next library's tync_open_camera answered 0 and stored a null handle",
     "a fault of the library: report it to its maker; preset the handle to null and check it after the open"},
    {Rule::lib_undocumented_status, "TYNC-LIB-UNDOCUMENTED-STATUS",
     "the next library answered a status that tync.h does not list for the operation",
     "a fault of the library: report it to its maker; treat every nonzero status as a failure"},
    {Rule::lib_bad_list, "TYNC-LIB-BAD-LIST",
     "the next library's listing answered 0 with more cameras found than the array holds, or filled an entry "
     "without a camera ID, or answered -9 to a count or with no more cameras found than the array holds",
     "a fault of the library: report it to its maker; use at most capacity entries and skip those without an ID"},
    {Rule::lib_lost_event, "TYNC-LIB-LOST-EVENT",
     "an event that a command raised with its notification On or Once, while an observer was registered on it, for "
     "which the next library had not called that observer when its tync_shutdown returned",
     "a fault of the library: report it to its maker; a client cannot get the event back, and should not wait for "
     "one with no end"},
    {Rule::lib_observer_not_registered, "TYNC-LIB-OBSERVER-NOT-REGISTERED",
     "the next library called an observer whose registration it had answered with a failure; the call is not passed "
     "on, since a client may have freed the context after the failure",
     "a fault of the library: report it to its maker"},
    {Rule::lib_observers_at_once, "TYNC-LIB-OBSERVERS-AT-ONCE",
     "the next library called an observer while another of its observer calls had not returned; the layer makes "
     "the second wait, so that the client's observers still run one at a time",
     "a fault of the library: report it to its maker"},
    {Rule::lib_shared_handle, "TYNC-LIB-SHARED-HANDLE",
     "the next library's tync_open_camera stored, for a camera, a handle it had stored for another camera in the "
     "same session; the layer keeps the client's two handles and the two cameras' names apart",
     "a fault of the library: report it to its maker; calls on either camera may reach the other"},
    {Rule::replay_diverged, "TYNC-REPLAY-DIVERGED",
     "in a replay, a call that is not the one the recording holds next for its thread, or that was answered "
     "otherwise than it was recorded, or a run that ends before its recording does; that call and every later "
     "one but tync_shutdown answer -1",
     "replay with the client, the arguments and the settings that made the recording"},
};

namespace {

constexpr bool in_rule_order()
{
    for (int i = 0; i < static_cast<int>(Rule::count); ++i) {
        if (kRules[i].id == nullptr || static_cast<int>(kRules[i].rule) != i) {
            return false;
        }
    }
    return true;
}
static_assert(in_rule_order(), "the table lists every rule, in the order of Rule");
static_assert(static_cast<int>(Rule::count) <= 32, "checks.mute keeps one bit per rule");

} // namespace

const char *rule_id(Rule rule)
{
    return kRules[static_cast<int>(rule)].id;
}

bool find_rule(const std::string &id, Rule *rule)
{
    for (const RuleInfo &info : kRules) {
        if (id == info.id) {
            *rule = info.rule;
            return true;
        }
    }
    return false;
}

void Checker::configure(const CheckSettings &settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    off_.store(settings.action == CheckAction::off, std::memory_order_relaxed);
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
    if (settings_.action == CheckAction::off || (settings_.muted >> index & 1u) != 0) {
        return false;
    }
    const std::uint32_t count = ++reported_[index];
    decision->to_stderr = settings_.limit == 0 || count <= settings_.limit;
    decision->last_before_limit = count == settings_.limit;
    decision->abort = settings_.action == CheckAction::abort;
    decision->limit = settings_.limit;
    return true;
}

void Checker::write(Rule rule, const Finding &finding, const Decision &decision, Trace *trace)
{
    const std::string id = rule_id(rule);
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
    std::snprintf(line, sizeof line, "tync: %s: (the report could not be made for want of memory)\n", rule_id(rule));
    write_error_line(line, std::strlen(line));
}

void Checker::end_process() noexcept
{
    ending_.store(true);
    static const char kLine[] = "tync: checks=abort: ending the process at the first misuse\n";
    write_error_line(kLine, sizeof kLine - 1);
    std::abort();
}

} // namespace tync_sim
