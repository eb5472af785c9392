// tync-explore: runs a client of the library once under each schedule of a
// sweep, schedule=hold, schedule=eager and schedule=seed:1 .. seed:N (a
// sample of the delivery points a schedule can choose, not all of them),
// and prints what reproduces each run that fails: the schedule, the command
// line, and the recording of the failing run, which replays to the same
// failure.
//
//   tync-explore [OPTIONS] -- CLIENT [ARGS...]     (tync-explore --help lists them)
//
// A run fails when it exits with a status other than 0, ends by a signal (on
// Windows, an exception), leaves a sanitizer's report or one of the
// library's TYNC- reports on standard error, or does not end within the time
// bound, when its whole group is killed (its process group; on Windows its
// job object). A run ends once the client has ended and its standard error
// has reached its end; what is left of its group is then killed. Exit status: 0 when every schedule passed, 1 when one
// failed, 2 when the command line or the system is at fault or the client cannot be started at all. What the system
// does is explore/platform.h's, with a file for POSIX and one for Windows; the sweep, the judging and the printing are
// the same on both.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "explore/platform.h"

using namespace tync_explore; // the system's part of this program

namespace {

constexpr const char *kUsage =
    "usage: tync-explore [OPTIONS] -- CLIENT [ARGS...]\n"
    "Runs CLIENT once under each schedule of a sweep, schedule=hold, schedule=eager and\n"
    "schedule=seed:1 .. seed:N, and prints what reproduces each run that fails: an exit status\n"
    "other than 0, a signal (on Windows, an exception), a sanitizer's report or a TYNC- report on\n"
    "standard error, or no end within the time bound (the client and every process it started\n"
    "are then killed). TYNC_SIM's own settings go along with each schedule.\n"
    "\n"
    "  --seeds N         seeds 1 .. N after hold and eager (20; at most 100000)\n"
    "  --all             run every schedule of the points of the run's events instead (each\n"
    "                    event before its command returns, at its thread's 1st, 2nd or 3rd\n"
    "                    next call, during the 1st, 2nd or 3rd next call of the other threads,\n"
    "                    or at the shutdown: 8^E schedules for E events, or 5^E when one\n"
    "                    thread calls the library, counted in a first run under hold); more\n"
    "                    than --max-schedules: the seeds\n"
    "  --max-schedules M the most schedules --all runs (1000; at most 100000)\n"
    "  --timeout S       the time bound of one run, in seconds (60; 1 to 86400)\n"
    "  --keep DIR        keep the recordings and outputs of failing runs in a new folder made\n"
    "                    inside DIR (by default, one in the temporary folder), removed after a\n"
    "                    sweep that passed, DIR too when the sweep made it; nothing already in\n"
    "                    DIR is touched\n"
    "  --keep-going      run every schedule, and end with a summary of those that failed\n"
    "                    (by default the sweep stops at the first failure)\n"
    "  --junit FILE      write one JUnit XML test case per schedule run to FILE\n"
    "  --shard K/N       run only the K-th of N disjoint parts of the sweep (1 <= K <= N <=\n"
    "                    100000): the sweep's i-th schedule, counted from 1, goes to part\n"
    "                    ((i - 1) mod N) + 1, and the N parts together are the whole sweep; a\n"
    "                    part with no schedule exits 2\n"
    "  --jobs N          run N clients at once (1; at most 64)\n"
    "  --help            print this and exit\n"
    "Each option is given at most once.\n"
    "\n"
    "Exit status: 0 when every schedule run passed, 1 when one failed, 2 when the command line\n"
    "or the system is at fault, or the client cannot be started.\n";

constexpr const char *kShortUsage =
    "usage: tync-explore [OPTIONS] -- CLIENT [ARGS...]   (tync-explore --help lists the options)\n";

constexpr unsigned long kMaxSeeds = 100000;
constexpr unsigned long kMaxTimeout = 86400;
constexpr unsigned long kMaxJobs = 64;
constexpr unsigned long kMaxShards = 100000;
constexpr unsigned long kMaxSchedules = 100000;
// The points --all gives each event, as schedule=points: names them. The
// first kOwnPoints are the raising thread's and the shutdown; the rest are
// the other threads' calls, which a client whose one thread calls the
// library never makes (those points are then the shutdown).
const char *const kPointNames[] = {"eager", "call1", "call2", "call3", "shutdown", "other1", "other2", "other3"};
constexpr unsigned long kPoints = sizeof kPointNames / sizeof kPointNames[0];
constexpr unsigned long kOwnPoints = 5;

struct Options {
    unsigned long seeds = 20;
    unsigned long timeout_s = 60;
    std::string keep;
    bool keep_going = false;
    bool all = false;
    unsigned long max_schedules = 1000;
    std::string junit;
    unsigned long shard = 1;
    unsigned long shards = 1;
    unsigned long jobs = 1;
    bool help = false;
    std::vector<std::string> client;
};

// This program runs one thread: the C library's functions that are not
// thread-safe are safe here.
const char *why(int error)
{
    return std::strerror(error); // NOLINT(concurrency-mt-unsafe)
}

// A decimal number from low to high, or false.
bool parse_number(const std::string &text, unsigned long low, unsigned long high, unsigned long *out)
{
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

// The options that take a value, each with its value's name, as the usage
// writes them.
const char *const kValued[] = {"--seeds N",   "--timeout S", "--max-schedules M", "--jobs N",
                               "--shard K/N", "--keep DIR",  "--junit FILE"};

// A valued option as the usage writes it ("--keep DIR"), or empty when the
// option takes no value.
std::string with_value(const std::string &option)
{
    for (const char *valued : kValued) {
        if (std::strncmp(valued, option.c_str(), option.size()) == 0 && valued[option.size()] == ' ') {
            return valued;
        }
    }
    return std::string();
}

// Reads the command line; false with *problem saying what is wrong.
bool parse(const std::vector<std::string> &argv, Options *options, std::string *problem)
{
    const std::size_t argc = argv.size();
    std::vector<std::string> given;
    std::size_t i = 1;
    for (; i < argc && argv[i] != "--"; ++i) {
        const std::string &option = argv[i];
        if (option == "--help" || option == "-h") {
            options->help = true;
            return true;
        }
        if (std::find(given.begin(), given.end(), option) != given.end()) {
            *problem = option + " is given twice";
            return false;
        }
        given.push_back(option);
        if (option == "--keep-going") {
            options->keep_going = true;
            continue;
        }
        if (option == "--all") {
            options->all = true;
            continue;
        }
        const std::string usage = with_value(option);
        if (usage.empty()) {
            if (option.compare(0, 1, "-") == 0) {
                *problem = "unknown option " + option;
            } else {
                *problem = option + " is not an option: give the client after --, as in tync-explore [OPTIONS] -- ";
                *problem += option;
            }
            return false;
        }
        if (i + 1 >= argc || argv[i + 1] == "--") {
            *problem = option + " needs a value before the --: ";
            *problem += usage + " -- CLIENT [ARGS...]";
            return false;
        }
        const std::string &value = argv[++i];
        bool good = true;
        if (option == "--seeds") {
            good = parse_number(value, 0, kMaxSeeds, &options->seeds);
        } else if (option == "--timeout") {
            good = parse_number(value, 1, kMaxTimeout, &options->timeout_s);
        } else if (option == "--max-schedules") {
            good = parse_number(value, 1, kMaxSchedules, &options->max_schedules);
        } else if (option == "--jobs") {
            good = parse_number(value, 1, kMaxJobs, &options->jobs);
        } else if (option == "--shard") {
            const std::size_t slash = value.find('/');
            good = slash != std::string::npos &&
                   parse_number(value.substr(slash + 1), 1, kMaxShards, &options->shards) &&
                   parse_number(value.substr(0, slash), 1, options->shards, &options->shard);
        } else if (option == "--keep") {
            good = !value.empty();
            options->keep = value;
        } else {
            good = !value.empty();
            options->junit = value;
        }
        if (!good) {
            *problem = "bad value for " + option;
            *problem += ": " + value;
            return false;
        }
    }
    for (++i; i < argc; ++i) {
        options->client.push_back(argv[i]);
    }
    if (options->client.empty()) {
        *problem = "no client to run: give it after --";
        return false;
    }
    return true;
}

// "1 event", "2 events".
std::string counted(std::size_t count, const char *noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// TYNC_SIM's items, split at ';'.
std::vector<std::string> items_of(const std::string &settings)
{
    std::vector<std::string> items;
    std::size_t begin = 0;
    while (begin <= settings.size()) {
        const std::size_t end = std::min(settings.find(';', begin), settings.size());
        std::string item = settings.substr(begin, end - begin);
        const std::size_t first = item.find_first_not_of(" \t");
        const std::size_t last = item.find_last_not_of(" \t");
        if (first != std::string::npos) {
            items.push_back(item.substr(first, last - first + 1));
        }
        begin = end + 1;
    }
    return items;
}

std::string key_of(const std::string &item)
{
    const std::string key = item.substr(0, item.find('='));
    const std::size_t last = key.find_last_not_of(" \t");
    return last == std::string::npos ? std::string() : key.substr(0, last + 1);
}

const char *const kReports[] = {"ERROR: AddressSanitizer",           "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                                "ERROR: UndefinedBehaviorSanitizer", "runtime error:",       "tync: TYNC-"};

// One schedule's run, from its start to its verdict.
struct Run {
    std::size_t index = 0; // in the sweep
    std::string schedule;
    std::string name; // the schedule as a file name: seed-4
    std::string sim;  // TYNC_SIM as it ran
    Child child;      // its process: the client's ID, and what it wrote on standard error
    std::chrono::steady_clock::time_point begun;
    std::chrono::steady_clock::time_point deadline;
    double seconds = 0;
    bool done = false;
    std::string failure;     // empty: the run passed
    std::string not_started; // why its program could not run at all, or empty
    std::string recording;
};

// The recording of the run's own process, as TYNC_RECORD's %p names it.
std::string recording_of(const std::string &folder, const Run &run)
{
    return joined(folder, run.name + "-" + std::to_string(run.child.id) + ".tyncrec");
}

// Starts the run's client in a group of its own under its schedule,
// recording into the folder. False with *problem when it cannot be started:
// then the sweep cannot run at all.
bool start(const Options &options, const std::string &folder, Run *run, std::string *problem)
{
    run->begun = std::chrono::steady_clock::now();
    if (!start(options.client, {"TYNC_SIM=" + run->sim, "TYNC_RECORD=" + joined(folder, run->name + "-%p.tyncrec")},
               joined(folder, run->name + ".out"), &run->child, problem)) {
        return false;
    }
    run->deadline = run->begun + std::chrono::seconds(options.timeout_s);
    run->recording = recording_of(folder, *run);
    return true;
}

// The process has ended, or ran past its bound (timed_out): collects it, then
// judges the run from how it ended and all that it wrote on standard error.
void finish(Run *run, bool timed_out, unsigned long timeout_s)
{
    if (timed_out) {
        kill_group(&run->child);
    }
    const Ending ending = collect(&run->child);
    run->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run->begun).count();
    run->done = true;
    const std::string &output = run->child.output;
    const std::string name = ending.name.empty() ? "" : " (" + ending.name + ")";
    if (timed_out) {
        run->failure = "it did not end within " + std::to_string(timeout_s) + " s";
    } else if (ending.kind == Ending::Kind::not_started) {
        run->not_started = ending.name;
    } else if (ending.kind == Ending::Kind::signalled) {
        run->failure = "it ended by signal " + std::to_string(ending.code) + name;
    } else if (ending.kind == Ending::Kind::exception) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", ending.code);
        run->failure = std::string("it ended by exception ") + code + name;
    } else if (ending.code != 0) {
        run->failure = "it exited with status " + std::to_string(ending.code);
    } else {
        for (const char *report : kReports) {
            if (output.find(report) != std::string::npos) {
                run->failure = std::string("it wrote \"") + report + "\" on standard error";
                break;
            }
        }
    }
}

// The run ended, and its client ran: it passed or failed.
bool judged(const Run &run)
{
    return run.done && run.not_started.empty();
}

// Waits until one of the running runs ends or passes its bound, and
// finishes those that did.
void wait_for_any(std::vector<Run *> *running, unsigned long timeout_s)
{
    std::vector<Child *> children;
    auto soonest = std::chrono::steady_clock::time_point::max();
    for (Run *run : *running) {
        children.push_back(&run->child);
        soonest = std::min(soonest, run->deadline);
    }
    for (const std::size_t ended : wait_for_ends(children, soonest)) {
        finish((*running)[ended], false, timeout_s);
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<Run *> still;
    for (Run *run : *running) {
        if (run->done) {
            continue;
        }
        if (now >= run->deadline) {
            finish(run, true, timeout_s);
        } else {
            still.push_back(run);
        }
    }
    *running = still;
}

// Text for XML: escaped, with the characters XML 1.0 cannot hold left out.
std::string xml(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (byte >= 0x20 || c == '\n' || c == '\t' || c == '\r') {
            out += c;
        }
    }
    return out;
}

std::string tail(const std::string &text, std::size_t bytes)
{
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// Whether the run's process left a recording: one that never started the
// library (or was stopped before its startup) wrote none, and then nothing
// replays it.
bool recorded(const Run &run)
{
    std::FILE *file = open_file(run.recording, "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

// The lines that reproduce a failing run: the replay of its recording
// (with the checks settings, which a replay keeps) when it left one, and its
// schedule run again.
std::string replay_line(const Run &run, const std::string &client_line, const std::string &replay_settings)
{
    return shell_line("TYNC_SIM", replay_settings + "replay=" + run.recording, client_line);
}

std::string reproduce_line(const Run &run, const std::string &client_line)
{
    return shell_line("TYNC_SIM", run.sim, client_line);
}

bool write_junit(const std::string &path, const std::string &client_line, const std::string &replay_settings,
                 const std::vector<Run> &runs, std::string *problem)
{
    std::size_t failures = 0;
    double total = 0;
    std::string cases;
    for (const Run &run : runs) {
        if (!judged(run)) {
            continue;
        }
        total += run.seconds;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", run.seconds);
        cases += "  <testcase classname=\"tync-explore\" name=\"schedule=" + xml(run.schedule) + "\" time=\"" +
                 seconds + "\">\n";
        if (!run.failure.empty()) {
            ++failures;
            const bool left = recorded(run);
            cases += "    <failure message=\"" + xml(run.failure) + "\">";
            if (left) {
                cases += "Replay it:     " + xml(replay_line(run, client_line, replay_settings)) + "\n";
            }
            cases += "Reproduce it:  " + xml(reproduce_line(run, client_line)) + "\n";
            cases += left ? "Its recording: " + xml(run.recording) : std::string("It left no recording to replay.");
            cases += "</failure>\n";
        }
        if (!run.child.output.empty()) {
            cases += "    <system-err>" + xml(tail(run.child.output, 8000)) + "</system-err>\n";
        }
        cases += "  </testcase>\n";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", total);
    std::size_t count = 0;
    for (const Run &run : runs) {
        count += judged(run) ? 1 : 0;
    }
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"tync-explore " +
                             xml(client_line) + "\" tests=\"" + std::to_string(count) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"0\" time=\"" + seconds + "\">\n" +
                             cases + "</testsuite>\n";
    std::FILE *file = open_file(path, "wb");
    if (file == nullptr) {
        *problem = "cannot write " + path + ": " + why(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        *problem = "cannot write " + path;
        return false;
    }
    return true;
}

// Removes what the run wrote into the folder (the sweep's own): its output,
// and the recordings of its processes, each of which wrote a file of its own
// (%p).
void remove_files(const std::string &folder, const Run &run)
{
    remove_file(joined(folder, run.name + ".out"));
    const std::string prefix = run.name + "-";
    const std::string suffix = ".tyncrec";
    for (const std::string &file : names_in(folder)) {
        if (file.size() > prefix.size() + suffix.size() && file.compare(0, prefix.size(), prefix) == 0 &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            remove_file(joined(folder, file));
        }
    }
}

// What a run's recording shows: how many events it raised under its
// schedule (its "# schedule Event..." lines), and how many threads called
// the library (the highest N of its "call tN" lines).
struct Recorded {
    std::size_t events = 0;
    unsigned long threads = 0;
};

Recorded recorded_in(const std::string &recording)
{
    Recorded recorded;
    std::FILE *file = open_file(recording, "rb");
    if (file == nullptr) {
        return recorded;
    }
    static const char kEvent[] = "# schedule Event";
    static const char kCall[] = "call t";
    // Each line's first bytes, as far as either prefix can match, then the
    // thread's number after "call t".
    std::string start;
    unsigned long thread = 0;
    bool in_number = false;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c == '\n') {
            start.clear();
            in_number = false;
            continue;
        }
        if (in_number) {
            if (c >= '0' && c <= '9' && thread < ULONG_MAX / 10) {
                thread = thread * 10 + static_cast<unsigned long>(c - '0');
                recorded.threads = std::max(recorded.threads, thread);
            } else {
                in_number = false;
            }
            continue;
        }
        if (start.size() >= sizeof kEvent - 1) {
            continue; // past both prefixes: the rest of the line does not count
        }
        start += static_cast<char>(c);
        if (start == kEvent) {
            ++recorded.events;
        } else if (start == kCall) {
            in_number = true;
            thread = 0;
        }
    }
    std::fclose(file);
    return recorded;
}

// Every schedule=points: list that gives each of events its own point of
// the first points of kPointNames, or false when there are more than most.
bool every_schedule(std::size_t events, unsigned long points, unsigned long most, std::vector<std::string> *sweep)
{
    unsigned long count = 1;
    for (std::size_t i = 0; i < events; ++i) {
        if (count > most / points) {
            return false;
        }
        count *= points;
    }
    if (count > most) {
        return false;
    }
    if (events == 0) {
        sweep->push_back("hold"); // no event: every schedule runs the same
        return true;
    }
    for (unsigned long index = 0; index < count; ++index) {
        std::string list;
        unsigned long rest = index;
        for (std::size_t i = 0; i < events; ++i) {
            list += (i == 0 ? "" : ",") + std::string(kPointNames[rest % points]);
            rest /= points;
        }
        sweep->push_back("points:" + list);
    }
    return true;
}

void print_failure(const Run &run, const std::string &client_line, const std::string &replay_settings,
                   const std::string &folder)
{
    const std::string output = joined(folder, run.name + ".out");
    if (recorded(run)) {
        std::fprintf(stderr,
                     "tync-explore: schedule=%s fails: %s.\n"
                     "Replay it:     %s\n"
                     "Reproduce it:  %s\n"
                     "Its output is in %s, its recording in %s.\n",
                     run.schedule.c_str(), run.failure.c_str(), replay_line(run, client_line, replay_settings).c_str(),
                     reproduce_line(run, client_line).c_str(), output.c_str(), run.recording.c_str());
    } else {
        std::fprintf(stderr,
                     "tync-explore: schedule=%s fails: %s.\n"
                     "Reproduce it:  %s\n"
                     "Its output is in %s; it left no recording to replay.\n",
                     run.schedule.c_str(), run.failure.c_str(), reproduce_line(run, client_line).c_str(),
                     output.c_str());
    }
    if (!run.child.output.empty()) {
        // Whole lines; and a sanitizer's SUMMARY line that they leave out
        // (AddressSanitizer writes its legend of shadow bytes after it) said
        // on its own first.
        std::string end = tail(run.child.output, 2000);
        const std::size_t first_line_end = end.find('\n');
        if (end.size() < run.child.output.size() && first_line_end + 1 < end.size()) {
            end.erase(0, first_line_end + 1);
        }
        const std::size_t newline = run.child.output.rfind("\nSUMMARY: ");
        if (newline != std::string::npos && newline + 1 < run.child.output.size() - end.size()) {
            const std::size_t summary = newline + 1;
            const std::size_t line_end = std::min(run.child.output.find('\n', summary), run.child.output.size());
            std::fprintf(stderr, "Its sanitizer's summary: %s\n",
                         run.child.output.substr(summary, line_end - summary).c_str());
        }
        std::fprintf(stderr, "Its standard error ends:\n%s", end.c_str());
        if (end.back() != '\n') {
            std::fputc('\n', stderr);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string problem;
    if (!parse(arguments(argc, argv), &options, &problem)) {
        std::fprintf(stderr, "tync-explore: %s\n%s", problem.c_str(), kShortUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The user's own settings go along with each schedule; a schedule of
    // their own would fight the sweep's.
    std::string user_sim;
    environment("TYNC_SIM", &user_sim);
    std::string own;
    std::string replay_settings; // the checks settings, which a replay keeps
    for (const std::string &item : items_of(user_sim)) {
        const std::string key = key_of(item);
        if (key == "schedule") {
            std::fprintf(stderr,
                         "tync-explore: TYNC_SIM holds %s, which the sweep sets for each run: take it out of "
                         "TYNC_SIM\n",
                         item.c_str());
            return 2;
        }
        if (key == "replay") {
            std::fprintf(stderr,
                         "tync-explore: TYNC_SIM holds %s: a replay gives every event the place it had, and a "
                         "sweep gives each run a schedule of its own, which a replay cannot take: take it out of "
                         "TYNC_SIM\n",
                         item.c_str());
            return 2;
        }
        own += item + ";";
        if (key.compare(0, 6, "checks") == 0) {
            replay_settings += item + ";";
        }
    }

    // The folder of the sweep's own files: made new, so that nothing it
    // removes was there before it, and two sweeps never share one. --keep's
    // folder is made when it is missing, and removed with it when it stays
    // empty.
    const std::string parent = options.keep.empty() ? temporary_folder() : system_path(options.keep);
    std::string folder;
    bool made_parent = false;
    if ((!options.keep.empty() && !make_folder(parent, &made_parent, &problem)) ||
        !make_new_folder(parent, "tync-explore-", &folder, &problem)) {
        std::fprintf(stderr, "tync-explore: %s\n", problem.c_str());
        if (made_parent) {
            remove_empty_folder(parent);
        }
        return 2;
    }
    // Removes the sweep's folder, and --keep's when the sweep made it, if
    // they are empty.
    const auto tidy = [&]() {
        remove_empty_folder(folder);
        if (made_parent) {
            remove_empty_folder(parent);
        }
    };

    std::vector<std::string> sweep;
    Recorded first;        // what the first run under hold recorded
    bool covering = false; // the sweep is every schedule of the run's events
    if (options.all) {
        // A first run under hold counts the events the client raises.
        Run counting;
        counting.name = "events";
        counting.sim = own + "schedule=hold";
        const bool started = start(options, folder, &counting, &problem);
        std::vector<Run *> running;
        if (started) {
            running.push_back(&counting);
        }
        while (!running.empty()) {
            wait_for_any(&running, options.timeout_s);
        }
        if (!counting.not_started.empty()) {
            problem = "cannot run " + options.client[0] + ": " + counting.not_started;
        }
        if (!started || !counting.not_started.empty()) {
            std::fprintf(stderr, "tync-explore: %s\n", problem.c_str());
            remove_files(folder, counting);
            tidy();
            return 2;
        }
        first = recorded_in(counting.recording);
        remove_files(folder, counting);
        const std::size_t events = first.events;
        const unsigned long points = first.threads > 1 ? kPoints : kOwnPoints;
        const char *one_thread =
            first.threads > 1 ? "" : " (one thread calls the library: no other thread's call is a point)";
        covering = every_schedule(events, points, options.max_schedules, &sweep);
        if (covering) {
            std::fprintf(stderr, "tync-explore: the client raises %s: every one of their %s%s.\n",
                         counted(events, "event").c_str(), counted(sweep.size(), "schedule").c_str(), one_thread);
        } else {
            std::fprintf(stderr,
                         "tync-explore: the client raises %s: their %lu^%zu schedules are more than "
                         "--max-schedules %lu; hold, eager and seeds 1 to %lu instead.\n",
                         counted(events, "event").c_str(), points, events, options.max_schedules, options.seeds);
        }
    }
    if (!covering) {
        sweep = {"hold", "eager"};
        for (unsigned long seed = 1; seed <= options.seeds; ++seed) {
            sweep.push_back("seed:" + std::to_string(seed));
        }
    }
    std::vector<Run> runs;
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        if (i % options.shards != options.shard - 1) {
            continue; // another shard's
        }
        Run run;
        run.index = i;
        run.schedule = sweep[i];
        run.name = sweep[i];
        std::replace(run.name.begin(), run.name.end(), ':', '-');
        run.sim = own + "schedule=" + sweep[i];
        runs.push_back(std::move(run));
    }
    if (runs.empty()) {
        // A part of a CI matrix with more parts than schedules: it would
        // test nothing, and pass.
        std::fprintf(stderr,
                     "tync-explore: shard %lu/%lu holds no schedule: the sweep has %s, so no more than %zu parts "
                     "have one\n",
                     options.shard, options.shards, counted(sweep.size(), "schedule").c_str(), sweep.size());
        tidy();
        return 2;
    }
    std::string client_line;
    for (const std::string &word : options.client) {
        client_line += (client_line.empty() ? "" : " ") + shell_word(word);
    }

    const bool progress = stderr_is_terminal();
    std::size_t next = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::vector<Run *> running;
    bool cannot_start = false;
    if (progress) {
        std::fprintf(stderr, "\rtync-explore: 0 of %s run", counted(runs.size(), "schedule").c_str());
    }
    while (next < runs.size() || !running.empty()) {
        const bool stopping = cannot_start || (failed > 0 && !options.keep_going);
        while (!stopping && next < runs.size() && running.size() < options.jobs) {
            Run &run = runs[next++];
            if (!start(options, folder, &run, &problem)) {
                cannot_start = true;
                break;
            }
            running.push_back(&run);
        }
        if (running.empty()) {
            break;
        }
        wait_for_any(&running, options.timeout_s);
        passed = 0;
        failed = 0;
        for (Run &run : runs) {
            if (run.done && !run.not_started.empty() && !cannot_start) {
                problem = "cannot run " + options.client[0] + ": " + run.not_started;
                cannot_start = true;
            } else if (run.done && run.not_started.empty()) {
                (run.failure.empty() ? passed : failed) += 1;
            }
        }
        if (progress) {
            std::fprintf(stderr, "\rtync-explore: %zu of %s run, %zu failed", passed + failed,
                         counted(runs.size(), "schedule").c_str(), failed);
        }
    }
    if (progress) {
        std::fputc('\n', stderr);
    }
    if (cannot_start) {
        std::fprintf(stderr, "tync-explore: %s\n", problem.c_str());
    }

    // A run that raised more events than the first did had points the sweep
    // did not vary, and so had one where another thread called the library
    // when the first had one thread only: the sweep did not cover every
    // order of that run.
    if (covering) {
        for (const Run &run : runs) {
            const Recorded recorded = judged(run) ? recorded_in(run.recording) : Recorded();
            if (recorded.events > first.events) {
                std::fprintf(stderr,
                             "tync-explore: schedule=%s raised %s, more than the %zu of the first run: "
                             "the sweep does not cover every order of its run.\n",
                             run.schedule.c_str(), counted(recorded.events, "event").c_str(), first.events);
                covering = false;
                break;
            }
            if (first.threads <= 1 && recorded.threads > 1) {
                std::fprintf(stderr,
                             "tync-explore: under schedule=%s %lu threads called the library, where one did in the "
                             "first run: the sweep does not cover the points during the other threads' calls.\n",
                             run.schedule.c_str(), recorded.threads);
                covering = false;
                break;
            }
        }
    }
    for (const Run &run : runs) {
        if (run.done && !run.failure.empty()) {
            print_failure(run, client_line, replay_settings, folder);
            if (!options.keep_going) {
                break;
            }
        }
    }
    for (const Run &run : runs) {
        if (run.done && run.failure.empty()) {
            remove_files(folder, run);
        }
    }
    if (!options.junit.empty() && !write_junit(options.junit, client_line, replay_settings, runs, &problem)) {
        std::fprintf(stderr, "tync-explore: %s\n", problem.c_str());
        cannot_start = true;
    }
    if (failed == 0) {
        tidy(); // empty once every run passed
    }
    if (cannot_start) {
        return 2;
    }
    const std::string part =
        options.shards > 1 ? " (shard " + std::to_string(options.shard) + "/" + std::to_string(options.shards) + ")"
                           : "";
    const std::string covered = covering ? ", every schedule of the client's events" : "";
    if (failed == 0) {
        std::fprintf(stderr, "tync-explore: %s%s passed%s%s.\n", passed == 1 ? "" : "all ",
                     counted(passed, "schedule").c_str(), part.c_str(), covered.c_str());
        return 0;
    }
    if (options.keep_going) {
        std::string names;
        for (const Run &run : runs) {
            if (run.done && !run.failure.empty()) {
                names += (names.empty() ? "" : ", ") + run.schedule;
            }
        }
        std::fprintf(stderr, "tync-explore: %zu of %s failed%s: %s.\n", failed,
                     counted(passed + failed, "schedule").c_str(), part.c_str(), names.c_str());
    }
    return 1;
}
