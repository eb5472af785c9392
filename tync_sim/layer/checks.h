// Misuse checks: the rules a client of the library must keep, each with a
// stable ID, and the reporter that tells the client's developer which rule a
// call broke, what to do instead, and then reports, aborts or stays silent as
// TYNC_SIM says. A check never changes what a call returns, and a report that
// cannot be made (for want of memory) is cut short, never thrown.
#ifndef TYNC_SIM_LAYER_CHECKS_H
#define TYNC_SIM_LAYER_CHECKS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "tync_sim.h"

// What only a misuse runs (a report and the text it is made of): kept out of
// line, and placed by the compiler with the rest of the code a correct run
// never reaches, so that a run touches fewer pages of the library's code.
#if defined(__GNUC__)
#define TYNC_COLD __attribute__((cold, noinline))
#else
#define TYNC_COLD
#endif
// What every call runs through and the compiler would otherwise keep out of
// line for its size: the chassis's call down, whose two paths (a built-in
// library's and a loaded one's) each make one call.
#if defined(__GNUC__)
#define TYNC_HOT_INLINE __attribute__((always_inline)) inline
#else
#define TYNC_HOT_INLINE inline
#endif

namespace tync_sim {

class Trace;

// A report as one line of JSON, with no line feed: an object of the
// strings rule, call, problem, fix and side ("client", "library" or
// "replay"), as the report handler gets them. Control bytes are written as
// \u00XX, and a byte that is not part of valid UTF-8 as the \u00XX of the
// same value. Throws std::bad_alloc.
std::string report_json(const char *rule, const char *call, const char *problem, const char *fix, int side);

// Installs the client's report handler for the whole process (null: standard
// error again); tync_sim_set_report_handler.
void set_report_handler(tync_sim_report_handler function, void *context) noexcept;

enum class Rule : std::uint8_t {
    not_started,
    stale_handle,
    unknown_handle,
    already_started,
    shutdown_not_started,
    shutdown_in_observer,
    bad_argument,
    wrong_feature_type,
    duplicate_observer,
    slow_observer,
    no_shutdown,
    // Mistakes that no status shows, reported once per camera and event or
    // name: the call goes on as the library answers it.
    notification_off,
    event_unobserved,
    observer_too_late,
    misspelled_name,
    // The library's side of the contract, checked in front of a next library.
    lib_event_after_shutdown,
    lib_event_on_caller_thread,
    lib_no_handle,
    lib_undocumented_status,
    lib_bad_list,
    lib_lost_event,
    lib_observer_not_registered,
    lib_observers_at_once,
    lib_shared_handle,
    lib_unknown_context,
    lib_wrong_observer_argument,
    // A replay that went another way than its recording.
    replay_diverged,
    count
};

// What every rule is: its stable ID, what breaks it (summary), and how to
// fix the client or, for a fault of the library, how the client can protect
// itself (fix). This table is the one source of both: every report of the
// rule ends with its fix, and docs/checks.md's row for the rule says the
// same, as scripts/check-docs checks cell by cell (the page adds only code
// marks). A report adds, from its call site, what the call in hand did
// wrong.
struct RuleInfo {
    Rule rule;
    const char *id;
    const char *summary;
    const char *fix;
};

// Every rule once, in the order of Rule; checks.cpp proves the order at
// compile time, so that reordering the enum cannot give a rule another's ID.
extern const RuleInfo kRules[static_cast<int>(Rule::count)];

// The rule's stable ID, e.g. "TYNC-STALE-HANDLE".
const char *rule_id(Rule rule);

// The rule with this ID; false when there is none.
bool find_rule(const std::string &id, Rule *rule);

// What to do on a misuse: TYNC_SIM's checks=report|abort|off.
enum class CheckAction : std::uint8_t { report, abort, off };

// What TYNC_SIM's checks.* keys say. Every field is set from TYNC_SIM or
// from its key's default in the table of settings (scenario.cpp) before a
// session configures the checker with it.
struct CheckSettings {
    CheckAction action = CheckAction::report; // checks=
    std::uint32_t muted = 0;                  // checks.mute=ID,ID: bit (1 << rule)
    std::uint32_t limit = 0;                  // checks.limit=N: reports per rule, 0 for no limit
    std::uint32_t observer_budget_ms = 0;     // checks.observer_budget_ms=N, 0 for no budget
};

// What a report says of the call in hand: the call as the trace writes it
// (with " -> status" where the call returns one), and what is wrong with
// it. The report ends with the rule's fix, from the table.
struct Finding {
    std::string call;
    std::string problem;
};

class Checker {
public:
    // Applies a session's settings and starts counting reports afresh.
    void configure(const CheckSettings &settings);

    // How long an observer may run before it is reported; zero: no budget.
    std::chrono::nanoseconds observer_budget() const
    {
        return std::chrono::nanoseconds(observer_budget_ns_.load(std::memory_order_relaxed));
    }

    // True when checks=off: nothing is reported.
    bool off() const { return off_.load(std::memory_order_relaxed); }

    // Where each report is also written as a JSON line (TYNC_SIM's
    // reports=), once the layer has opened it; the Trace writes nothing
    // while its file is not open.
    void write_reports_to(Trace *reports) { reports_.store(reports); }

    // True once a report has begun to end the process (checks=abort): the
    // exit check then stays silent, so that one misuse makes one report.
    bool ending_process() const { return ending_.load(); }

    // Reports that a call broke rule, as describe() (returning a Finding)
    // tells; describe runs only when the report is to be written. Writes one
    // line to the trace and one to standard error (or calls the client's
    // report handler instead), unless the rule is muted or the checks are
    // off; once the rule has reached checks.limit, the trace line is still
    // written and standard error's is not. With checks=abort, then ends the
    // process.
    template <typename Describe> TYNC_COLD void report(Rule rule, Describe describe, Trace *trace) noexcept
    {
        Decision decision;
        if (!decide(rule, &decision)) {
            return;
        }
        try {
            write(rule, describe(), decision, trace);
        } catch (const std::bad_alloc &) {
            write_short(rule);
        }
        if (decision.abort) {
            end_process();
        }
    }

private:
    struct Decision {
        bool to_stderr = false;
        bool last_before_limit = false;
        bool abort = false;
        std::uint32_t limit = 0;
    };
    bool decide(Rule rule, Decision *decision) noexcept;
    void write(Rule rule, const Finding &finding, const Decision &decision, Trace *trace);
    static void write_short(Rule rule) noexcept;
    [[noreturn]] void end_process() noexcept;

    std::mutex mutex_; // guards settings_ and reported_
    CheckSettings settings_;
    std::uint32_t reported_[static_cast<int>(Rule::count)] = {};
    std::atomic<std::int64_t> observer_budget_ns_{
        0}; // until the first configure(), which comes before any observer call
    std::atomic<bool> ending_{false};
    std::atomic<Trace *> reports_{nullptr};
    std::atomic<bool> off_{false};
};

} // namespace tync_sim

#endif
