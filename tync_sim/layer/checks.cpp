// Misuse checks: the rules' IDs and the reporter.
#include "layer/checks.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "layer/handles.h"
#include "layer/trace.h"
#include "tync_sim.h"

namespace tync_sim {

// Holds the table of misuse rules and turns a broken rule into output. The table is indexed by
// Rule, and compile-time checks tie its order, and one number in its text, to the rest of the
// code. Checker::report() in the header drives the rest: decide() settles under the mutex whether
// and where to report, write() sends the text after that mutex is released, write_short() stands
// in when memory runs out, and end_process() comes last under checks=abort. The trace gets its
// line first; within the limit, the reports' file and either the client's handler or standard
// error follow.
constexpr RuleInfo kRules[static_cast<int>(Rule::count)] = {
    {Rule::not_started, "TYNC-NOT-STARTED",
     "any call but tync_startup and tync_shutdown before the first startup, from the moment a shutdown "
     "begins, or after it (an observer that the shutdown is still delivering is answered, not reported)",
     "call the library only between a successful startup and its shutdown; stop your own threads first"},
    {Rule::stale_handle, "TYNC-STALE-HANDLE",
     "a handle that an earlier session issued (the library remembers the handles of the latest 256 "
     "sessions that opened a camera)",
     "open the camera again in the new session"},
    {Rule::unknown_handle, "TYNC-UNKNOWN-HANDLE",
     "a non-null handle that is not one the library issued in this session or in one of those it remembers",
     "pass only the handle that tync_open_camera stored, unchanged"},
    {Rule::already_started, "TYNC-ALREADY-STARTED", "tync_startup while started, or from an observer",
     "start once; again only after the shutdown returned"},
    {Rule::shutdown_not_started, "TYNC-SHUTDOWN-NOT-STARTED", "tync_shutdown while the library is not started",
     "one shutdown per startup that returned 0, and no other"},
    {Rule::shutdown_in_observer, "TYNC-SHUTDOWN-IN-OBSERVER", "tync_shutdown from inside an observer",
     "shut down from your own thread"},
    {Rule::bad_argument, "TYNC-BAD-ARGUMENT",
     "an argument outside the contract: listing with an entry size other than sizeof(tync_camera_info), a "
     "null found, or a null array with a capacity; a null ID, handle address, feature, entry or observer; "
     "an access other than TYNC_ACCESS_FULL; a non-null reserved",
     "pass what tync.h says"},
    {Rule::wrong_feature_type, "TYNC-WRONG-FEATURE-TYPE",
     "an observer on a feature that is not an event, an enumeration set on a feature that is not one, a "
     "command run on a feature that is not one",
     "register on Event<Name>; set enumerations; run commands"},
    {Rule::duplicate_observer, "TYNC-DUPLICATE-OBSERVER",
     "the same observer and context registered again on the same feature of the same camera",
     "register each observer once: registrations last until the shutdown"},
    {Rule::slow_observer, "TYNC-SLOW-OBSERVER",
     "an observer that ran longer than checks.observer_budget_ms, its calls into the library not counted, "
     "nor (on Linux) the time a busy machine kept its thread waiting for a core (reported when it "
     "returns); or a tync_shutdown that has waited longer than the budget for an observer call that has "
     "not returned (reported once, while the shutdown goes on waiting, naming the observer's camera and "
     "feature)",
     "return quickly from observers: they hold up every later event and the shutdown"},
    {Rule::no_shutdown, "TYNC-NO-SHUTDOWN",
     "the process that started the library ends with it still started. Checked when the library's own "
     "destructors run, after every exit handler and static destructor of the program, and of every shared "
     "library that depends on it, so a shutdown in one of them counts; a forked child that exits is not "
     "the process that started it",
     "call tync_shutdown before exiting"},
    {Rule::notification_off, "TYNC-NOTIFICATION-OFF",
     "a command answered 0 that would raise an event with its notification On, run on a camera where an "
     "observer is registered on that event's feature but EventNotification has never set the event On or "
     "Once: the observer is never called (reported once for each camera and event)",
     "before the command, select the event with EventSelector and set EventNotification to On"},
    {Rule::event_unobserved, "TYNC-EVENT-UNOBSERVED",
     "a command answered 0 that raised an event (its notification On or Once) on a camera where no "
     "observer is registered on that event's feature: nobody hears it (reported once for each camera and "
     "event)",
     "register the observer on Event<Name> of the same camera before running the command"},
    {Rule::observer_too_late, "TYNC-OBSERVER-TOO-LATE",
     "an observer registered on an event feature of a camera on which that event was already raised with no "
     "observer registered on it: the observer hears only later events (reported once for each camera and "
     "event)",
     "register observers before running the command that raises their event"},
    {Rule::misspelled_name, "TYNC-MISSPELLED-NAME",
     "a feature, or an entry of a standard enumeration, that the library answered -3 or -7 for, a few letters "
     "(or only the letters' case) away from a standard one, which the report names (reported once for each "
     "camera and standard name)",
     "spell features and entries as tync.h does, case included"},
    {Rule::lib_event_after_shutdown, "TYNC-LIB-EVENT-AFTER-SHUTDOWN",
     "the library calls an observer after the tync_shutdown of its session returned",
     "keep an observer's context alive until the process ends, if you cannot change the library"},
    {Rule::lib_event_on_caller_thread, "TYNC-LIB-EVENT-ON-CALLER-THREAD",
     "the library calls an observer on the thread of a client's call, inside it",
     "take no lock in an observer that your calling thread may hold"},
    {Rule::lib_no_handle, "TYNC-LIB-NO-HANDLE",
     "tync_open_camera answered 0 and stored a null handle (the simulated cameras do with "
     "open.no_handle=1)",
     "preset the handle to null and check it after the open, as Sorvane does"},
    {Rule::lib_undocumented_status, "TYNC-LIB-UNDOCUMENTED-STATUS",
     "a status that tync.h does not list for the operation", "treat every nonzero status as a failure"},
    {Rule::lib_bad_list, "TYNC-LIB-BAD-LIST",
     "a listing answered 0 with more cameras found than the array holds, or filled an entry without an ID; "
     "or answered -9 to a count (a null array), or with no more cameras found than the array holds",
     "use at most capacity entries, and skip those whose camera_id is null; take -9 as a failure unless "
     "*found is more than capacity, as Sorvane does"},
    {Rule::lib_lost_event, "TYNC-LIB-LOST-EVENT",
     "at the shutdown: an event that a command answered 0 raised with its notification On or Once, while "
     "an observer was registered on it, for which the library had not called that observer when its "
     "shutdown returned (the simulated cameras lose events with events=drop). The layer follows tync.h's "
     "camera model (EventSelector, EventNotification, the acquisition commands and the events they raise) "
     "from the calls answered 0; a camera on which two set or run calls overlapped, or that shares a "
     "handle, is not followed further in its session",
     "never wait for an event without an end: a lost one does not come back"},
    {Rule::lib_observer_not_registered, "TYNC-LIB-OBSERVER-NOT-REGISTERED",
     "the library calls an observer whose registration it answered with a failure",
     "free a registration's context only after the shutdown, if you cannot change the library"},
    {Rule::lib_observers_at_once, "TYNC-LIB-OBSERVERS-AT-ONCE",
     "the library calls an observer while another of its observer calls has not returned",
     "nothing to do in front of the layer, which keeps the client's observer calls one at a time"},
    {Rule::lib_shared_handle, "TYNC-LIB-SHARED-HANDLE",
     "tync_open_camera stored, for one camera, a handle it stored for another camera in the same session",
     "nothing in front of the layer; without it, calls on either camera may reach the other"},
    {Rule::lib_unknown_context, "TYNC-LIB-UNKNOWN-CONTEXT",
     "the library calls an observer with a context other than one it was registered with: null, or a value "
     "no registration of the process gave it",
     "nothing in front of the layer, which drops the call; without it, an observer may get a context that is not "
     "its own"},
    {Rule::lib_wrong_observer_argument, "TYNC-LIB-WRONG-OBSERVER-ARGUMENT",
     "the library calls an observer with a feature other than the one it was registered on (null, or another "
     "name), or with a camera handle other than the one tync_open_camera stored for the camera it was "
     "registered on",
     "nothing in front of the layer, which passes on the registered feature and your own handle; without it, "
     "check an observer's feature for null before using it"},
    {Rule::replay_diverged, "TYNC-REPLAY-DIVERGED",
     "in a replay (replay=FILE), a call that is not the one the recording holds next for its thread, or "
     "one answered otherwise than it was recorded; or a run that ends (at the shutdown of the recording's "
     "last session, or at the exit) before the recording does, naming the first call or observer call "
     "never played",
     "replay with the client, arguments and settings that made the recording"},
};

namespace {

constexpr bool in_rule_order()
{
    for (int i = 0; i < static_cast<int>(Rule::count); ++i) {
        // The array always has Rule::count elements, so a row left out does not shorten it: the
        // last element is then zeroed and has a null id. A row missing in the middle also shifts
        // the later ones, so that element 3 would hold the rule of value 4.
        if (kRules[i].id == nullptr || static_cast<int>(kRules[i].rule) != i) {
            return false;
        }
    }
    return true;
}
static_assert(in_rule_order(), "the table lists every rule, in the order of Rule");
// decide() shifts the 32-bit muted right by the rule's value, which is defined only for shifts of
// 0 to 31.
static_assert(static_cast<int>(Rule::count) <= 32, "checks.mute keeps one bit per rule");

// The number written after the first "latest " in text, or -1 when there is
// none: how many sessions a rule's summary says the library remembers.
constexpr long long number_after_latest(const char *text)
{
    constexpr char kWord[] = "latest ";
    for (const char *at = text; *at != '\0'; ++at) {
        int matched = 0;
        // The text's NUL equals no character of the word, so a partial match at the end of the
        // text stops there and nothing past it is read.
        while (kWord[matched] != '\0' && at[matched] == kWord[matched]) {
            ++matched;
        }
        if (kWord[matched] != '\0') {
            continue;
        }
        long long number = -1;
        for (const char *digit = at + matched; *digit >= '0' && *digit <= '9'; ++digit) {
            // The -1 means that no digit has been read yet, so the first one starts from 0: "256"
            // gives 2, then 25, then 256. Multiplying the -1 as well would begin with -10 + 2.
            number = (number < 0 ? 0 : number * 10) + (*digit - '0');
        }
        // The first match decides: if no digit follows it, the result is -1 and the rest of the
        // text is not searched.
        return number;
    }
    return -1;
}
// The stale-handle rule's summary (and so docs/checks.md's row, which
// scripts/check-docs holds to it) says how many sessions' handles are
// remembered: the number IssuedHandles keeps.
static_assert(number_after_latest(kRules[static_cast<int>(Rule::stale_handle)].summary) ==
                  static_cast<long long>(IssuedHandles::kRememberedSessions),
              "the stale-handle rule's summary names the number of sessions IssuedHandles remembers");

} // namespace

// The rule must be a real one, since Rule::count would index one past the table's end. The result
// points to a string literal, so the caller frees nothing.
const char *rule_id(Rule rule)
{
    return kRules[static_cast<int>(rule)].id;
}

// Compares whole IDs, case included. When no row matches, *rule keeps the value it had, so the
// caller must look at the result before using it.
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

// The settings and the counts change under one lock, so a decide() on another thread sees either
// the old settings with their counts or the new ones starting from zero. The two atomics are
// copies for off() and observer_budget(), which take no lock; they order no other memory, hence
// the relaxed stores.
void Checker::configure(const CheckSettings &settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    off_.store(settings.action == CheckAction::off, std::memory_order_relaxed);
    for (std::uint32_t &count : reported_) {
        count = 0;
    }
    // Kept in nanoseconds, so 50 ms is stored as 50,000,000. Even the largest 32-bit number of
    // milliseconds comes to about 4.3e15, well inside 64 signed bits.
    observer_budget_ns_.store(std::chrono::nanoseconds(std::chrono::milliseconds(settings.observer_budget_ms)).count(),
                              std::memory_order_relaxed);
}

// Counts the report and settles all that depends on the settings in one locked step, so two
// threads that break the same rule at once get different counts. The answer is copied into
// *decision, which lets write() run without this mutex; on false, *decision is left as it was.
bool Checker::decide(Rule rule, Decision *decision) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int index = static_cast<int>(rule);
    // The shift binds tighter than the &, so this tests the rule's own bit: muted = 4 silences the
    // rule of value 2. Leaving here, before the count, means that a muted rule uses up none of its
    // limit and does not end the process under checks=abort either.
    if (settings_.action == CheckAction::off || (settings_.muted >> index & 1u) != 0) {
        return false;
    }
    const std::uint32_t count = ++reported_[index];
    // With a limit of 2, reports 1 and 2 go out, the second marked as the last, and report 3
    // reaches the trace alone. A limit of 0 means no limit, so it needs its own test: every count
    // above 0 would fail the comparison.
    decision->to_stderr = settings_.limit == 0 || count <= settings_.limit;
    decision->last_before_limit = count == settings_.limit;
    decision->abort = settings_.action == CheckAction::abort;
    decision->limit = settings_.limit;
    return true;
}

namespace {

// The client's report handler (tync_sim_set_report_handler): set by the
// client for the whole process, as a signal handler is, and read by every
// report of every session.
struct ReportHandler {
    tync_sim_report_handler function = nullptr;
    void *context = nullptr;
};
std::mutex handler_mutex;
ReportHandler handler; // under handler_mutex

// Copies the function and its context together under the lock, so a report cannot pair one
// handler's function with another's context. The lock is released before the caller uses the copy,
// so a handler may itself install another one without a deadlock; a report that already holds a
// copy still calls the old handler.
ReportHandler installed_handler() noexcept
{
    const std::lock_guard<std::mutex> lock(handler_mutex);
    return handler;
}

int side_of(Rule rule)
{
    // Tested first because this rule's ID lacks the library prefix and would otherwise count as
    // the client's.
    if (rule == Rule::replay_diverged) {
        return TYNC_SIM_SIDE_REPLAY;
    }
    // The side comes from the ID's first 9 characters, the length of "TYNC-LIB-", so a new rule
    // about the library must have that prefix to be reported on the right side.
    return std::strncmp(rule_id(rule), "TYNC-LIB-", 9) == 0 ? TYNC_SIM_SIDE_LIBRARY : TYNC_SIM_SIDE_CLIENT;
}

} // namespace

namespace {

// The length of the valid UTF-8 sequence that begins at text (which ends at
// its NUL), or 0 when none does: no overlong form, no surrogate, nothing
// above U+10FFFF.
std::size_t utf8_sequence(const unsigned char *text)
{
    const unsigned char lead = text[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // The bytes c0 and c1 are missing because they could only begin overlong forms of ASCII. ASCII
    // itself, stray continuation bytes (80 to bf) and anything from f5 up fall through to 0.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // Only the second byte's range depends on the lead: after e0, less than a0 would be
        // overlong; after ed, more than 9f would be a surrogate. The four-byte case narrows f0 and
        // f4 likewise, against overlong forms and values above U+10FFFF.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // A NUL is below every lower bound, so text cut off inside a sequence returns here or in the
    // loop below, before any byte after the NUL is read.
    if (text[1] < low || text[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xbf) {
            return 0;
        }
    }
    return length;
}

// Appends text as a quoted JSON string; text must not be null. Quotes and backslashes get a
// backslash, valid UTF-8 is copied whole, and the rest is escaped byte by byte.
void append_json_string(std::string *out, const char *text)
{
    *out += '"';
    const auto *at = reinterpret_cast<const unsigned char *>(text);
    while (*at != '\0') {
        const unsigned char c = *at;
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
            ++at;
            continue;
        }
        // ASCII is given its length here because utf8_sequence() answers 0 for it, which would
        // escape every plain letter.
        const std::size_t sequence = c < 0x80 ? 1 : utf8_sequence(at);
        if (c < 0x20 || c == 0x7f || sequence == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            *out += escaped;
            ++at;
            continue;
        }
        out->append(reinterpret_cast<const char *>(at), sequence);
        at += sequence;
    }
    *out += '"';
}

// Any value other than the library's or the replay's comes out as "client".
const char *side_name(int side)
{
    return side == TYNC_SIM_SIDE_LIBRARY ? "library" : side == TYNC_SIM_SIDE_REPLAY ? "replay" : "client";
}

} // namespace

// The keys are fixed text that needs no escaping, while all five values go through
// append_json_string(), so a quote or line feed in a call or problem cannot break the line.
std::string report_json(const char *rule, const char *call, const char *problem, const char *fix, int side)
{
    std::string line = "{\"rule\":";
    append_json_string(&line, rule);
    line += ",\"call\":";
    append_json_string(&line, call);
    line += ",\"problem\":";
    append_json_string(&line, problem);
    line += ",\"fix\":";
    append_json_string(&line, fix);
    line += ",\"side\":";
    append_json_string(&line, side_name(side));
    return line + "}";
}

// Both fields change under the same lock that installed_handler() takes. The context is only
// stored and passed back, so it has to stay usable for as long as a report may still call the
// handler.
void set_report_handler(tync_sim_report_handler function, void *context) noexcept
{
    const std::lock_guard<std::mutex> lock(handler_mutex);
    handler.function = function;
    handler.context = context;
}

// Runs without the checker's mutex, so a slow handler does not hold up decide() on other threads.
// Building the text may throw std::bad_alloc, which report() catches and answers with
// write_short().
void Checker::write(Rule rule, const Finding &finding, const Decision &decision, Trace *trace)
{
    const std::string id = rule_id(rule);
    if (trace != nullptr) {
        // Comes before the test of the limit, so the trace shows every report that decide() let
        // through, even those that go nowhere else.
        trace->write([&] { return "misuse " + id + " " + finding.call; });
    }
    if (!decision.to_stderr) {
        return;
    }
    // The reports' file, when there is one, gets the parts as a JSON line.
    Trace *reports = reports_.load();
    // Comes before the handler's early return, so the file gets its line whether or not a handler
    // is installed.
    if (reports != nullptr) {
        reports->write([&] {
            return report_json(id.c_str(), finding.call.c_str(), finding.problem.c_str(),
                               kRules[static_cast<int>(rule)].fix, side_of(rule));
        });
    }
    // The handler gets the parts; no handler, standard error the line.
    const ReportHandler to = installed_handler();
    if (to.function != nullptr) {
        // The report only borrows its strings: the ID, call and problem belong to objects of this
        // call, so the pointers to them are good only until write() ends.
        const tync_sim_report report = {id.c_str(), finding.call.c_str(), finding.problem.c_str(),
                                        kRules[static_cast<int>(rule)].fix, side_of(rule)};
        to.function(&report, to.context);
        return;
    }
    // The fix as a sentence: a library's fault says so first.
    std::string fix = kRules[static_cast<int>(rule)].fix;
    // The cast to unsigned char is needed because toupper() is undefined for negative values other
    // than EOF. "open the camera again" becomes "Open the camera again".
    fix[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(fix[0])));
    if (id.compare(0, 9, "TYNC-LIB-") == 0) {
        fix = "A fault of the library: report it to its maker. " + fix;
    }
    // The full stops are added here, so neither a problem nor a fix in the table should end with
    // one.
    std::string line = "tync: " + id + ": " + finding.call + ": " + finding.problem + ". " + fix + ".\n";
    // Added to the same string, so the notice goes out in one call with the report it follows.
    // With a limit of 3 it comes with the third report; a client's handler does not get it.
    if (decision.last_before_limit) {
        line += "tync: " + id + ": reported " + std::to_string(decision.limit) +
                " times; further reports of it are left out (TYNC_SIM checks.limit)\n";
    }
    write_error_line(line);
}

// Stands in for write() after std::bad_alloc, so it uses only the table's literals and a buffer on
// the stack. The handler still comes first, with the same fix and side but no call.
void Checker::write_short(Rule rule) noexcept
{
    const ReportHandler to = installed_handler();
    if (to.function != nullptr) {
        const tync_sim_report report = {rule_id(rule), "", "(the report could not be made for want of memory)",
                                        kRules[static_cast<int>(rule)].fix, side_of(rule)};
        to.function(&report, to.context);
        return;
    }
    // Made without the heap, which has just failed.
    char line[160];
    // The longest ID has 32 characters and makes a line of 90, so 160 leaves room; snprintf()
    // would cut a longer one short rather than overrun the buffer.
    std::snprintf(line, sizeof line, "tync: %s: (the report could not be made for want of memory)\n", rule_id(rule));
    write_error_line(line, std::strlen(line));
}

void Checker::end_process() noexcept
{
    // Set before anything is written, so that an exit check on another thread already finds
    // ending_process() true.
    ending_.store(true);
    static const char kLine[] = "tync: checks=abort: ending the process at the first misuse\n";
    // The text is a static array and so needs no heap, as this may follow a failed allocation. The
    // 1 taken off leaves out the closing NUL.
    write_error_line(kLine, sizeof kLine - 1);
    std::abort();
}

} // namespace tync_sim
