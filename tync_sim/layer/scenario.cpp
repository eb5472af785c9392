// Scenario: parses TYNC_SIM strictly, so that a mistyped key or value is
// reported instead of silently running the default camera.
#include "layer/scenario.h"

#include <charconv>
#include <set>
#include <string>
#include <vector>

#include "layer/standard_features.h"

namespace tync_sim {

namespace {

std::string trim(const std::string &s)
{
    const char *space = " \t\r\n";
    const std::size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) {
        return std::string();
    }
    // Some character is not a space at this point, so the search from the end succeeds too. For "
    // a b " the bounds are 1 and 3, which gives the three characters "a b".
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// A whole decimal number with no sign, in 0 .. 4294967295.
bool parse_count(const std::string &s, std::uint32_t *value)
{
    if (s.empty() || s[0] < '0' || s[0] > '9') {
        return false;
    }
    const char *end = s.data() + s.size();
    const auto result = std::from_chars(s.data(), end, *value);
    // Both tests are needed: ec catches 4294967296 as out of range, while "12x" stops after 12
    // without an error and is caught by ptr. In that last case *value has already been set to 12,
    // so callers must not use it after false.
    return result.ec == std::errc() && result.ptr == end;
}

// A nonzero signed 32-bit decimal: digits after at most one sign.
bool parse_code(const std::string &s, std::int32_t *value)
{
    const char *begin = s.data();
    const char *end = s.data() + s.size();
    const char *digits = begin;
    if (begin != end && *begin == '+') {
        digits = ++begin; // from_chars takes no '+'
    } else if (begin != end && *begin == '-') {
        digits = begin + 1;
    }
    // The first digit is checked by hand because from_chars accepts a minus sign. Without this,
    // "+-5" would pass as -5 once the plus is skipped.
    if (digits == end || *digits < '0' || *digits > '9') {
        return false;
    }
    const auto result = std::from_chars(begin, end, *value);
    return result.ec == std::errc() && result.ptr == end && *value != 0;
}

// checks.mute=ID,ID,...: every ID a rule's.
bool parse_mute(const std::string &value, std::uint32_t *muted, std::string *reason)
{
    // The bits are gathered apart, so that a bad ID late in the list leaves *muted as it was. A
    // repeated ID just sets its bit again.
    std::uint32_t bits = 0;
    std::size_t begin = 0;
    // The comparison includes the end of the string, so an empty value, or the empty piece after a
    // trailing comma, is still looked up as an ID instead of being skipped. After the last piece
    // begin is size + 1, which ends the loop.
    while (begin <= value.size()) {
        std::size_t end = value.find(',', begin);
        if (end == std::string::npos) {
            end = value.size();
        }
        Rule rule = Rule::count;
        if (!find_rule(trim(value.substr(begin, end - begin)), &rule)) {
            *reason = "expected rule IDs such as TYNC-STALE-HANDLE, separated by commas";
            return false;
        }
        bits |= 1u << static_cast<int>(rule);
        begin = end + 1;
    }
    *muted = bits;
    return true;
}

// Checks a fail.<operation>[.<qualifier>] key and returns its canonical form.
bool parse_fail_key(const std::string &rest, std::string *key, std::string *reason)
{
    const std::size_t dot = rest.find('.');
    // Only the first dot splits the key. Without one, dot is npos and substr takes the whole text.
    const std::string operation = rest.substr(0, dot);
    const std::string qualifier = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    const OperationInfo *found = nullptr;
    for (const OperationInfo &info : kOperations) {
        // An operation that cannot be failed is treated like an unknown name, so the
        // not_injectable case of the switch below does not come up.
        if (operation == info.name && info.qualifier != FailQualifier::not_injectable) {
            found = &info;
        }
    }
    if (found == nullptr) {
        *reason = "no such operation";
        return false;
    }
    // A key without a qualifier covers the operation as a whole. Scenario::failure falls back to
    // it when no qualified key fits.
    if (dot == std::string::npos) {
        *key = operation;
        return true;
    }
    switch (found->qualifier) {
    case FailQualifier::call_number: {
        std::uint32_t call = 0;
        // The number is read and then written out again, so "02" becomes "2". That makes both
        // spellings count as one key, and it is the form listing_failure looks up.
        if (!parse_count(qualifier, &call) || call == 0) {
            *reason = "a listing call is numbered from 1";
            return false;
        }
        *key = operation + "." + std::to_string(call);
        return true;
    }
    case FailQualifier::feature:
        if (standard::find(qualifier.c_str()) == nullptr) {
            *reason = "no such feature";
            return false;
        }
        *key = operation + "." + qualifier;
        return true;
    case FailQualifier::none:
    case FailQualifier::not_injectable:
        break;
    }
    *reason = "this operation takes no qualifier";
    return false;
}

// hold, eager, seed:N (N from 0 to 18446744073709551615) or points:LIST.
bool parse_schedule(const std::string &value, Schedule *out, std::string *reason)
{
    if (value == "hold" || value == "eager") {
        out->kind = value == "hold" ? Schedule::Kind::hold : Schedule::Kind::eager;
        return true;
    }
    if (value.compare(0, 7, "points:") == 0) {
        // The points are parsed only to check the list and are then dropped. The Schedule keeps
        // the text after "points:".
        std::vector<Point> points;
        if (!parse_points(value.substr(7), false, &points)) {
            *reason = "expected points:LIST, a list of at most " + std::to_string(kMaxListedPoints) +
                      " of eager, call1, call2, call3 and shutdown, separated by commas";
            return false;
        }
        out->kind = Schedule::Kind::listed;
        out->points = value.substr(7);
        return true;
    }
    const std::string digits = value.compare(0, 5, "seed:") == 0 ? value.substr(5) : std::string();
    std::uint64_t seed = 0;
    // The largest seed has 20 digits. A longer number is refused even when its extra digits are
    // leading zeros.
    bool good = !digits.empty() && digits.size() <= 20;
    for (const char c : digits) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // This is seed * 10 + digit <= UINT64_MAX, rearranged so that it cannot overflow. For a
        // last digit of 5 the bound is 1844674407370955161, so 18446744073709551615 passes; for a
        // 6 it is one less, and 18446744073709551616 is refused. A character below '0' wraps digit
        // to a huge value, but good is then false and stays false, which holds seed at 0.
        good = good && c >= '0' && c <= '9' && seed <= (UINT64_MAX - digit) / 10;
        seed = good ? seed * 10 + digit : 0;
    }
    if (!good) {
        *reason = "expected hold, eager, seed:N with N from 0 to 18446744073709551615, or points:LIST";
        return false;
    }
    out->kind = Schedule::Kind::seeded;
    out->seed = seed;
    return true;
}

// Each key's value, parsed into out; false with *reason on a bad value.
using ParseValue = bool (*)(const std::string &value, Scenario *out, std::string *reason);

bool parse_checks(const std::string &value, Scenario *out, std::string *reason)
{
    if (value != "report" && value != "abort" && value != "off") {
        *reason = "expected report, abort or off";
        return false;
    }
    out->checks.action = value == "report"  ? CheckAction::report
                         : value == "abort" ? CheckAction::abort
                                            : CheckAction::off;
    return true;
}

bool parse_checks_mute(const std::string &value, Scenario *out, std::string *reason)
{
    return parse_mute(value, &out->checks.muted, reason);
}

bool parse_checks_limit(const std::string &value, Scenario *out, std::string *reason)
{
    if (!parse_count(value, &out->checks.limit)) {
        *reason = "expected a count from 0 (no limit) to 4294967295";
        return false;
    }
    return true;
}

bool parse_observer_budget(const std::string &value, Scenario *out, std::string *reason)
{
    if (!parse_count(value, &out->checks.observer_budget_ms)) {
        *reason = "expected milliseconds from 0 (no budget) to 4294967295";
        return false;
    }
    return true;
}

bool parse_cameras(const std::string &value, Scenario *out, std::string *reason)
{
    if (!parse_count(value, &out->camera.count)) {
        *reason = "expected a count from 0 to 4294967295";
        return false;
    }
    return true;
}

// One of two words; *is_first says which.
bool parse_either(const std::string &value, const char *first, const char *second, bool *is_first, std::string *reason)
{
    if (value != first && value != second) {
        *reason = std::string("expected ") + first + " or " + second;
        return false;
    }
    *is_first = value == first;
    return true;
}

bool parse_open_no_handle(const std::string &value, Scenario *out, std::string *reason)
{
    bool off = true;
    // The flag tells whether the first word, "0", was given, so it means the opposite of the
    // setting and is negated when stored.
    if (!parse_either(value, "0", "1", &off, reason)) {
        return false;
    }
    out->camera.open_no_handle = !off;
    return true;
}

bool parse_hotplug(const std::string &value, Scenario *out, std::string *reason)
{
    std::uint32_t count = 0;
    // The count is parsed from after the sign and takes no sign of its own, so "+-3" is refused,
    // as is a bare "+".
    if (value.empty() || (value[0] != '+' && value[0] != '-') || !parse_count(value.substr(1), &count)) {
        *reason = "expected +K or -K";
        return false;
    }
    // The count is widened to 64 bits before it is negated, since -4294967295 does not fit in 32.
    out->camera.hotplug = value[0] == '+' ? static_cast<std::int64_t>(count) : -static_cast<std::int64_t>(count);
    return true;
}

bool parse_events(const std::string &value, Scenario *out, std::string *reason)
{
    return parse_either(value, "deliver", "drop", &out->camera.deliver_events, reason);
}

bool parse_schedule_value(const std::string &value, Scenario *out, std::string *reason)
{
    return parse_schedule(value, &out->camera.schedule, reason);
}

bool parse_replay(const std::string &value, Scenario *out, std::string *reason)
{
    // An empty path must not get through, because an empty replay field is how parse_scenario
    // tells that there is no replay.
    if (value.empty()) {
        *reason = "expected the path of a recording";
        return false;
    }
    out->replay = value;
    return true;
}

bool parse_reports(const std::string &value, Scenario *out, std::string *reason)
{
    if (value.empty()) {
        *reason = "expected the path of the file to write the reports into";
        return false;
    }
    out->reports = value;
    return true;
}

// Every TYNC_SIM key, once: the parser takes the keys here, which of them
// describe the simulated cameras, how each value is read, and each key's
// default, as a value of the key (read as one by default_scenario()) or
// "none" (the field's empty state); scripts/check-docs holds
// docs/simulator.md's settings table to its keys and defaults. The fail.*
// keys, a family of their own, are parsed apart.
struct Setting {
    const char *key;
    const char *default_value;
    bool describes_cameras; // refused beside TYNC_NEXT and replay=
    ParseValue parse;
};

constexpr Setting kSettings[] = {
    {"cameras", "1", true, parse_cameras},
    {"hotplug", "none", true, parse_hotplug},
    {"open.no_handle", "0", true, parse_open_no_handle},
    {"events", "deliver", true, parse_events},
    {"schedule", "none", false, parse_schedule_value},
    {"replay", "none", false, parse_replay},
    {"checks", "report", false, parse_checks},
    {"checks.mute", "none", false, parse_checks_mute},
    {"checks.limit", "10", false, parse_checks_limit},
    {"checks.observer_budget_ms", "1000", false, parse_observer_budget},
    {"reports", "none", false, parse_reports},
};

// Parses one item into out. *canonical is the key as the scenario knows it,
// so that two spellings of one key count as the same; *setting is the key's
// row, or null for a fail.* key.
bool parse_item(const std::string &key, const std::string &value, Scenario *out, std::string *canonical,
                const Setting **setting, std::string *reason)
{
    *canonical = key;
    *setting = nullptr;
    for (const Setting &row : kSettings) {
        // The whole key is compared, so "checks" does not take "checks.mute" and the order of the
        // rows does not matter here.
        if (key == row.key) {
            *setting = &row;
            return row.parse(value, out, reason);
        }
    }
    if (key.compare(0, 5, "fail.") == 0) {
        std::string fail_key;
        if (!parse_fail_key(key.substr(5), &fail_key, reason)) {
            return false;
        }
        *canonical = "fail." + fail_key;
        std::int32_t code = 0;
        if (!parse_code(value, &code)) {
            *reason = "expected a nonzero 32-bit status code";
            return false;
        }
        // Stored without the "fail." prefix, as the operation's name or the name, a dot and the
        // qualifier, which is how Scenario::failure looks it up.
        out->failures[fail_key] = code;
        return true;
    }
    *reason = "unknown key";
    return false;
}

} // namespace

std::int32_t Scenario::failure(Operation operation, const char *qualifier) const
{
    if (failures.empty()) {
        return 0;
    }
    const char *name = operation_name(operation);
    // The qualified key wins over the general one. With -1 set for listings and -9 for listing 2,
    // the second listing gets -9 and the others -1. A result of 0 can only mean that nothing is
    // injected, since parse_code refuses 0.
    if (qualifier != nullptr) {
        const auto specific = failures.find(std::string(name) + "." + qualifier);
        if (specific != failures.end()) {
            return specific->second;
        }
    }
    const auto general = failures.find(name);
    return general == failures.end() ? 0 : general->second;
}

std::int32_t Scenario::listing_failure(std::uint32_t call) const
{
    // The number is turned into the same decimal text that parse_fail_key stores. A listing with
    // no key of its own takes the operation's general failure, and no string is built when there
    // are no failures at all.
    return failures.empty() ? 0 : failure(Operation::list_cameras, std::to_string(call).c_str());
}

Scenario default_scenario()
{
    Scenario scenario;
    for (const Setting &row : kSettings) {
        std::string reason;
        // For "none" the parser is not called, and the field stays as Scenario initialises it.
        if (std::string(row.default_value) != "none") {
            row.parse(row.default_value, &scenario, &reason); // every default is a value its key takes
        }
    }
    return scenario;
}

bool parse_scenario(const std::string &text, Scenario *out, std::string *bad_item, std::string *reason)
{
    // Parsing works on a local scenario that starts from the defaults, so a key left out keeps its
    // default and *out is untouched when the text is refused. The first faulty item ends the
    // parse. Conflicts between items are looked for after the last one, so the order of the keys
    // does not matter.
    Scenario scenario = default_scenario();
    std::set<std::string> keys;
    std::vector<std::string> camera_items; // those that describe the simulated cameras
    std::string fail_item;                 // the first fail.* item
    std::string schedule_item;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(';', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = trim(text.substr(begin, end - begin));
        begin = end + 1;
        // Empty items are skipped, so a trailing semicolon does no harm and an empty text gives
        // the default scenario.
        if (item.empty()) {
            continue;
        }
        // The first equals sign splits the item, so a value such as a path may contain more of
        // them. It cannot contain a semicolon, which has already ended the item.
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos) {
            *bad_item = item;
            *reason = "expected key=value";
            return false;
        }
        std::string key;
        const Setting *setting = nullptr;
        if (!parse_item(trim(item.substr(0, equals)), trim(item.substr(equals + 1)), &scenario, &key, &setting,
                        reason)) {
            *bad_item = item;
            return false;
        }
        if (setting != nullptr && setting->describes_cameras) {
            camera_items.push_back(item);
        }
        if (key == "replay") {
            // The replay item goes to the front wherever it stood in the text.
            // "cameras=2;replay=F" gives the list replay=F, cameras=2, so that index 1 is the
            // first item in conflict with it.
            camera_items.insert(camera_items.begin(), item);
        }
        if (key == "schedule") {
            schedule_item = item;
        }
        if (key.compare(0, 5, "fail.") == 0 && fail_item.empty()) {
            fail_item = item;
        }
        // Checked after parsing, since it is the canonical key that must be unique. The second
        // value has overwritten the first by then, but the local scenario is discarded on this
        // return.
        if (!keys.insert(key).second) {
            *bad_item = item;
            *reason = "this key is given twice";
            return false;
        }
    }
    // A recording replaces the simulated cameras and answers every call,
    // its injected failures included.
    const bool cameras_too = camera_items.size() > (scenario.replay.empty() ? 0 : 1);
    // In a replay the list holds the replay's own item, so a conflict needs more than one. Without
    // a replay cameras_too has no effect. When both kinds of conflict exist, the camera item is
    // the one named.
    if (!scenario.replay.empty() && (cameras_too || !fail_item.empty())) {
        *bad_item = cameras_too ? camera_items[1] : fail_item;
        *reason = cameras_too
                      ? "it describes the simulated cameras, and replay puts the recorded library in their place"
                      : "the recording answers every call, its injected failures included";
        return false;
    }
    // The schedule row is not marked as describing the cameras, so its item is missing from
    // camera_items and needs a test of its own.
    if (!scenario.replay.empty() && !schedule_item.empty()) {
        *bad_item = schedule_item;
        *reason = "the recording gives every event its place";
        return false;
    }
    // This is the replay item if there is one, otherwise the first item about the simulated
    // cameras. A text with only other keys, such as schedule or checks, leaves it empty.
    scenario.camera_item = camera_items.empty() ? std::string() : camera_items.front();
    *out = scenario;
    return true;
}

} // namespace tync_sim
