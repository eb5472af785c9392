// tync-explore: runs a client of the library once under each schedule of a
// sweep, schedule=hold, schedule=eager and schedule=seed:1 .. seed:N (a
// sample of the delivery points a schedule can choose, not all of them),
// and prints what reproduces each run that fails: the schedule, the command
// line, and the recording of the failing run, which replays to the same
// failure.
//
//   tync-explore [OPTIONS] -- CLIENT [ARGS...]     (tync-explore --help lists them)
//
// A run fails when it exits with a status other than 0, ends by a signal,
// leaves a sanitizer's report or one of the library's TYNC- reports on
// standard error, or does not end within the time bound, when its whole
// process group is killed. Exit status: 0 when every schedule passed, 1 when
// one failed, 2 when the command line or the system is at fault or the
// client cannot be started at all.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr const char *kUsage =
    "usage: tync-explore [OPTIONS] -- CLIENT [ARGS...]\n"
    "Runs CLIENT once under each schedule of a sweep, schedule=hold, schedule=eager and\n"
    "schedule=seed:1 .. seed:N, and prints what reproduces each run that fails: an exit status\n"
    "other than 0, a signal, a sanitizer's report or a TYNC- report on standard error, or no end\n"
    "within the time bound (the client's whole process group is then killed). TYNC_SIM's own\n"
    "settings go along with each schedule.\n"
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
    "                    inside DIR (by default, one in the temporary folder, removed after a\n"
    "                    sweep that passed); nothing already in DIR is touched\n"
    "  --keep-going      run every schedule, and end with a summary of those that failed\n"
    "                    (by default the sweep stops at the first failure)\n"
    "  --junit FILE      write one JUnit XML test case per schedule run to FILE\n"
    "  --shard K/N       run only the K-th of N disjoint parts of the sweep (1 <= K <= N <=\n"
    "                    100000): the N parts together are the whole sweep\n"
    "  --jobs N          run N clients at once (1; at most 64)\n"
    "  --help            print this and exit\n"
    "\n"
    "Exit status: 0 when every schedule run passed, 1 when one failed, 2 when the command line\n"
    "or the system is at fault, or the client cannot be started.\n";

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
const char *signal_name(int signal)
{
    return strsignal(signal); // NOLINT(concurrency-mt-unsafe)
}
const char *environment(const char *name)
{
    return std::getenv(name); // NOLINT(concurrency-mt-unsafe)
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

// Reads the command line; false with *problem saying what is wrong.
bool parse(int argc, char **argv, Options *options, std::string *problem)
{
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options->help = true;
            return true;
        }
        if (option == "--keep-going") {
            options->keep_going = true;
            continue;
        }
        if (option == "--all") {
            options->all = true;
            continue;
        }
        if (i + 1 >= argc) {
            *problem = option + " needs a value, or is not an option";
            return false;
        }
        const std::string value = argv[++i];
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
        } else if (option == "--junit") {
            good = !value.empty();
            options->junit = value;
        } else {
            *problem = "unknown option " + option;
            return false;
        }
        if (!good) {
            *problem = "bad value for " + option;
            *problem += ": " + value;
            return false;
        }
    }
    for (++i; i < argc; ++i) {
        options->client.emplace_back(argv[i]);
    }
    if (options->client.empty()) {
        *problem = "no client to run: give it after --";
        return false;
    }
    return true;
}

// A word as a POSIX shell reads it back.
std::string quoted(const std::string &word)
{
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:,+@%") ==
            std::string::npos) {
        return word;
    }
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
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
    pid_t pid = -1;   // also its process group
    int err = -1;     // its standard error's pipe
    int ended = -1;   // a descriptor that poll() reports when the process ends, or -1
    std::chrono::steady_clock::time_point begun;
    std::chrono::steady_clock::time_point deadline;
    double seconds = 0;
    bool done = false;
    std::string failure; // empty: the run passed
    std::string output;  // what it wrote on standard error
    std::string recording;
};

// Starts the run's client in a process group of its own, with these
// environment entries added. False with *problem when it cannot be started:
// then the sweep cannot run at all.
bool start(const Options &options, const std::string &folder, const std::vector<std::string> &extra_env, Run *run,
           std::string *problem)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string &extra : extra_env) {
            replaced = replaced || text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        }
        if (!replaced) {
            env.push_back(text);
        }
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> words = options.client;
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    envp.reserve(env.size() + 1);
    for (std::string &entry : env) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);
    const std::string out_path = folder + "/" + run->name + ".out";

    int err_pipe[2];
    int exec_pipe[2]; // the child's errno when it could not run the client; closed by a successful exec
    if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(exec_pipe, O_CLOEXEC) != 0) {
        *problem = std::string("no pipe could be made: ") + why(errno);
        return false;
    }
    run->begun = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        *problem = std::string("no process could be made: ") + why(errno);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        int error = out < 0 ? errno : 0;
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(err_pipe[1], STDERR_FILENO);
            execvpe(argv[0], argv.data(), envp.data());
            error = errno;
        }
        const ssize_t written = write(exec_pipe[1], &error, sizeof error);
        _exit(written == sizeof error ? 127 : 126);
    }
    setpgid(pid, pid); // also here, so that a kill at the bound never misses the group
    close(err_pipe[1]);
    close(exec_pipe[1]);
    int error = 0;
    ssize_t got = -1;
    do {
        got = read(exec_pipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(exec_pipe[0]);
    if (got == sizeof error) {
        waitpid(pid, nullptr, 0);
        close(err_pipe[0]);
        *problem = "cannot run " + options.client[0] + ": " + why(error);
        return false;
    }
    fcntl(err_pipe[0], F_SETFL, fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
    run->pid = pid;
    run->err = err_pipe[0];
    // The process's end, as a descriptor that poll() reports: a run that
    // hangs after closing its standard error is still caught by the bound.
    run->ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    run->deadline = run->begun + std::chrono::seconds(options.timeout_s);
    return true;
}

// Reads what the pipe holds now: false once it is at its end.
bool drain(Run *run)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(run->err, buffer, sizeof buffer);
        if (n > 0) {
            run->output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// The process has ended, or ran past its bound (timed_out): collects it, then
// judges the run from its status and all that it wrote on standard error.
void finish(Run *run, bool timed_out, unsigned long timeout_s)
{
    if (timed_out) {
        kill(-run->pid, SIGKILL);
        run->failure = "it did not end within " + std::to_string(timeout_s) + " s";
    }
    int status = 0;
    while (waitpid(run->pid, &status, 0) < 0 && errno == EINTR) {
    }
    drain(run); // what it wrote before it ended is in the pipe now
    close(run->err);
    if (run->ended >= 0) {
        close(run->ended);
    }
    run->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run->begun).count();
    run->done = true;
    if (timed_out) {
        return;
    }
    if (WIFSIGNALED(status)) {
        run->failure = std::string("it ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                       signal_name(WTERMSIG(status)) + ")";
    } else if (WEXITSTATUS(status) != 0) {
        run->failure = "it exited with status " + std::to_string(WEXITSTATUS(status));
    } else {
        for (const char *report : kReports) {
            if (run->output.find(report) != std::string::npos) {
                run->failure = std::string("it wrote \"") + report + "\" on standard error";
                break;
            }
        }
    }
}

// Waits until one of the running runs ends or passes its bound, and
// finishes those that did.
void wait_for_any(std::vector<Run *> *running, unsigned long timeout_s)
{
    std::vector<pollfd> ready;
    auto soonest = std::chrono::steady_clock::time_point::max();
    for (const Run *run : *running) {
        ready.push_back({run->err, POLLIN, 0});
        ready.push_back({run->ended, static_cast<short>(run->ended >= 0 ? POLLIN : 0), 0});
        soonest = std::min(soonest, run->deadline);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(soonest - std::chrono::steady_clock::now()).count();
    const int polled =
        left > 0 ? poll(ready.data(), ready.size(), static_cast<int>(std::min<long long>(left, INT_MAX))) : 0;
    if (polled < 0 && errno != EINTR) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<Run *> still;
    for (std::size_t i = 0; i < running->size(); ++i) {
        Run *run = (*running)[i];
        bool open = true;
        if (polled > 0 && (ready[2 * i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            open = drain(run);
        }
        // Without a pidfd, the end of its standard error stands for the end.
        const bool ended = run->ended >= 0 ? polled > 0 && (ready[2 * i + 1].revents & POLLIN) != 0 : !open;
        if (ended) {
            finish(run, false, timeout_s);
        } else if (now >= run->deadline) {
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

bool write_junit(const std::string &path, const std::string &client_line, const std::vector<Run> &runs,
                 std::string *problem)
{
    std::size_t failures = 0;
    double total = 0;
    std::string cases;
    for (const Run &run : runs) {
        if (!run.done) {
            continue;
        }
        total += run.seconds;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", run.seconds);
        cases += "  <testcase classname=\"tync-explore\" name=\"schedule=" + xml(run.schedule) + "\" time=\"" +
                 seconds + "\">\n";
        if (!run.failure.empty()) {
            ++failures;
            cases += "    <failure message=\"" + xml(run.failure) +
                     "\">Reproduce it:  TYNC_SIM=" + xml(quoted(run.sim)) + " " + xml(client_line) +
                     "\nIts recording: " + xml(run.recording) + "</failure>\n";
        }
        if (!run.output.empty()) {
            cases += "    <system-err>" + xml(tail(run.output, 8000)) + "</system-err>\n";
        }
        cases += "  </testcase>\n";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", total);
    std::size_t count = 0;
    for (const Run &run : runs) {
        count += run.done ? 1 : 0;
    }
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"tync-explore " +
                             xml(client_line) + "\" tests=\"" + std::to_string(count) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"0\" time=\"" + seconds + "\">\n" +
                             cases + "</testsuite>\n";
    FILE *file = std::fopen(path.c_str(), "w");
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
    std::remove((folder + "/" + run.name + ".out").c_str());
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return;
    }
    const std::string prefix = run.name + "-";
    const std::string suffix = ".tyncrec";
    std::vector<std::string> files;
    while (const dirent *entry = readdir(listing)) { // NOLINT(concurrency-mt-unsafe): one thread
        const std::string file = entry->d_name;
        if (file.size() > prefix.size() + suffix.size() && file.compare(0, prefix.size(), prefix) == 0 &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::string path = folder;
            path += "/";
            path += file;
            files.push_back(path);
        }
    }
    closedir(listing);
    for (const std::string &file : files) {
        std::remove(file.c_str());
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
    std::FILE *file = std::fopen(recording.c_str(), "r");
    if (file == nullptr) {
        return recorded;
    }
    static const char kEvent[] = "# schedule Event";
    static const char kCall[] = "call t";
    char *line = nullptr;
    std::size_t room = 0;
    while (getline(&line, &room, file) != -1) {
        if (std::strncmp(line, kEvent, sizeof kEvent - 1) == 0) {
            ++recorded.events;
        } else if (std::strncmp(line, kCall, sizeof kCall - 1) == 0) {
            const unsigned long thread = std::strtoul(line + sizeof kCall - 1, nullptr, 10);
            recorded.threads = std::max(recorded.threads, thread);
        }
    }
    std::free(line);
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
    std::fprintf(stderr,
                 "tync-explore: schedule=%s fails: %s.\n"
                 "Replay it:     TYNC_SIM=%s %s\n"
                 "Reproduce it:  TYNC_SIM=%s %s\n"
                 "Its output is in %s/%s.out, its recording in %s.\n",
                 run.schedule.c_str(), run.failure.c_str(), quoted(replay_settings + "replay=" + run.recording).c_str(),
                 client_line.c_str(), quoted(run.sim).c_str(), client_line.c_str(), folder.c_str(), run.name.c_str(),
                 run.recording.c_str());
    if (!run.output.empty()) {
        // Whole lines; and a sanitizer's SUMMARY line that they leave out
        // (AddressSanitizer writes its legend of shadow bytes after it) said
        // on its own first.
        std::string end = tail(run.output, 2000);
        const std::size_t first_line_end = end.find('\n');
        if (end.size() < run.output.size() && first_line_end + 1 < end.size()) {
            end.erase(0, first_line_end + 1);
        }
        const std::size_t newline = run.output.rfind("\nSUMMARY: ");
        if (newline != std::string::npos && newline + 1 < run.output.size() - end.size()) {
            const std::size_t summary = newline + 1;
            const std::size_t line_end = std::min(run.output.find('\n', summary), run.output.size());
            std::fprintf(stderr, "Its sanitizer's summary: %s\n",
                         run.output.substr(summary, line_end - summary).c_str());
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
    if (!parse(argc, argv, &options, &problem)) {
        std::fprintf(stderr, "tync-explore: %s\n%s", problem.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The user's own settings go along with each schedule; a schedule of
    // their own would fight the sweep's.
    const char *user_sim = environment("TYNC_SIM");
    std::string own;
    std::string replay_settings; // the checks settings, which a replay keeps
    for (const std::string &item : items_of(user_sim != nullptr ? user_sim : "")) {
        const std::string key = key_of(item);
        if (key == "schedule" || key == "replay") {
            std::fprintf(stderr,
                         "tync-explore: TYNC_SIM holds %s, which the sweep sets for each run: take it out of "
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
    // removes was there before it, and two sweeps never share one.
    const bool temporary = options.keep.empty();
    std::string parent = options.keep;
    if (temporary) {
        const char *tmp = environment("TMPDIR");
        parent = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    } else if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "tync-explore: cannot make %s: %s\n", parent.c_str(), why(errno));
        return 2;
    }
    std::string folder = parent + "/tync-explore-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        std::fprintf(stderr, "tync-explore: cannot make a folder for the recordings in %s: %s\n", parent.c_str(),
                     why(errno));
        return 2;
    }

    std::vector<std::string> sweep;
    Recorded first;        // what the first run under hold recorded
    bool covering = false; // the sweep is every schedule of the run's events
    if (options.all) {
        // A first run under hold counts the events the client raises.
        Run counting;
        counting.name = "events";
        counting.sim = own + "schedule=hold";
        if (!start(options, folder,
                   {"TYNC_SIM=" + counting.sim, "TYNC_RECORD=" + folder + "/" + counting.name + "-%p.tyncrec"},
                   &counting, &problem)) {
            std::fprintf(stderr, "tync-explore: %s\n", problem.c_str());
            rmdir(folder.c_str());
            return 2;
        }
        std::vector<Run *> running = {&counting};
        while (!running.empty()) {
            wait_for_any(&running, options.timeout_s);
        }
        first = recorded_in(folder + "/" + counting.name + "-" + std::to_string(counting.pid) + ".tyncrec");
        remove_files(folder, counting);
        const std::size_t events = first.events;
        const unsigned long points = first.threads > 1 ? kPoints : kOwnPoints;
        const char *one_thread =
            first.threads > 1 ? "" : " (one thread calls the library: no other thread's call is a point)";
        covering = every_schedule(events, points, options.max_schedules, &sweep);
        if (covering) {
            std::fprintf(stderr, "tync-explore: the client raises %zu event%s: every one of their %zu schedules%s.\n",
                         events, events == 1 ? "" : "s", sweep.size(), one_thread);
        } else {
            std::fprintf(stderr,
                         "tync-explore: the client raises %zu events: their %lu^%zu schedules are more than "
                         "--max-schedules %lu; hold, eager and seeds 1 to %lu instead.\n",
                         events, points, events, options.max_schedules, options.seeds);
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
        runs.push_back(run);
    }
    std::string client_line;
    for (const std::string &word : options.client) {
        client_line += (client_line.empty() ? "" : " ") + quoted(word);
    }

    const bool progress = isatty(STDERR_FILENO) == 1;
    std::size_t next = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::vector<Run *> running;
    bool cannot_start = false;
    if (progress) {
        std::fprintf(stderr, "\rtync-explore: 0 of %zu schedules run", runs.size());
    }
    while (next < runs.size() || !running.empty()) {
        const bool stopping = cannot_start || (failed > 0 && !options.keep_going);
        while (!stopping && next < runs.size() && running.size() < options.jobs) {
            Run &run = runs[next++];
            if (!start(options, folder,
                       {"TYNC_SIM=" + run.sim, "TYNC_RECORD=" + folder + "/" + run.name + "-%p.tyncrec"}, &run,
                       &problem)) {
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
            if (run.done) {
                run.recording = folder + "/" + run.name + "-" + std::to_string(run.pid) + ".tyncrec";
                (run.failure.empty() ? passed : failed) += 1;
            }
        }
        if (progress) {
            std::fprintf(stderr, "\rtync-explore: %zu of %zu schedules run, %zu failed", passed + failed, runs.size(),
                         failed);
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
            const Recorded recorded = run.done ? recorded_in(run.recording) : Recorded();
            if (recorded.events > first.events) {
                std::fprintf(stderr,
                             "tync-explore: schedule=%s raised %zu events, more than the %zu of the first run: "
                             "the sweep does not cover every order of its run.\n",
                             run.schedule.c_str(), recorded.events, first.events);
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
    if (!options.junit.empty() && !write_junit(options.junit, client_line, runs, &problem)) {
        std::fprintf(stderr, "tync-explore: %s\n", problem.c_str());
        cannot_start = true;
    }
    if (failed == 0) {
        rmdir(folder.c_str()); // empty once every run passed
    }
    if (cannot_start) {
        return 2;
    }
    const std::string part =
        options.shards > 1 ? " (shard " + std::to_string(options.shard) + "/" + std::to_string(options.shards) + ")"
                           : "";
    const std::string covered = covering ? ", every schedule of the client's events" : "";
    if (failed == 0) {
        std::fprintf(stderr, "tync-explore: all %zu schedules passed%s%s.\n", passed, part.c_str(), covered.c_str());
        return 0;
    }
    if (options.keep_going) {
        std::string names;
        for (const Run &run : runs) {
            if (run.done && !run.failure.empty()) {
                names += (names.empty() ? "" : ", ") + run.schedule;
            }
        }
        std::fprintf(stderr, "tync-explore: %zu of %zu schedules failed%s: %s.\n", failed, passed + failed,
                     part.c_str(), names.c_str());
    }
    return 1;
}
