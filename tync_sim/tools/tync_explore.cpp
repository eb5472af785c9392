// tync-explore: runs a client of the library under every delivery point a
// schedule can choose for its events (schedule=hold, schedule=eager and
// schedule=seed:1 .. seed:N), stops at the first run that fails, and prints
// what reproduces it: the schedule, the command line, and the recording of
// the failing run, which replays to the same failure.
//
//   tync-explore [--seeds N] [--timeout SECONDS] [--keep DIR] -- CLIENT [ARGS...]
//
// A run fails when it exits with a status other than 0, ends by a signal,
// leaves a sanitizer's report or one of the library's TYNC- reports on
// standard error, or does not end within the time bound. Exit status: 0 when
// every schedule passed, 1 at the first failure, 2 when the command line or
// the system is at fault.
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr const char *kUsage =
    "usage: tync-explore [--seeds N] [--timeout SECONDS] [--keep DIR] -- CLIENT [ARGS...]\n"
    "Runs CLIENT under schedule=hold, schedule=eager and schedule=seed:1 .. seed:N (N: 20 unless\n"
    "given), and stops at the first run that fails: an exit status other than 0, a signal, a\n"
    "sanitizer's report or a TYNC- report on standard error, or no end within the time bound (60 s\n"
    "unless given). Each run's recording is kept in DIR (a new folder in the temporary folder\n"
    "unless given); the failing run's replays to the same failure.\n";

struct Options {
    unsigned long seeds = 20;
    unsigned long timeout_s = 60;
    std::string keep;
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

bool parse_number(const char *text, unsigned long *out)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
        return false;
    }
    *out = value;
    return true;
}

bool parse(int argc, char **argv, Options *options)
{
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char *value = argv[++i];
        if (option == "--seeds") {
            if (!parse_number(value, &options->seeds)) {
                return false;
            }
        } else if (option == "--timeout") {
            if (!parse_number(value, &options->timeout_s) || options->timeout_s == 0) {
                return false;
            }
        } else if (option == "--keep") {
            options->keep = value;
        } else {
            return false;
        }
    }
    for (++i; i < argc; ++i) {
        options->client.emplace_back(argv[i]);
    }
    return !options->client.empty();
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

struct Run {
    std::string failure; // empty: the run passed
    std::string err;     // what it wrote on standard error
    pid_t pid = 0;       // the process it started: its recording names it
};

const char *const kReports[] = {"ERROR: AddressSanitizer",           "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                                "ERROR: UndefinedBehaviorSanitizer", "runtime error:",       "tync: TYNC-"};

// Runs the client with these environment entries added, and judges the run.
Run run(const Options &options, const std::vector<std::string> &extra_env, const std::string &out_path)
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
    std::vector<char *> argv;
    std::vector<std::string> words = options.client;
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

    Run result;
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.failure = "no pipe could be made";
        return result;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        result.failure = "no process could be made";
        return result;
    }
    result.pid = pid;
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
        }
        dup2(err_pipe[1], STDERR_FILENO);
        execvpe(argv[0], argv.data(), envp.data());
        std::fprintf(stderr, "tync-explore: cannot run %s: %s\n", argv[0], why(errno));
        _exit(127);
    }
    close(err_pipe[1]);
    // The child's end, as a descriptor that poll() reports: a run that hangs
    // after closing its standard error is still caught by the time bound.
    const int child = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_s);
    bool err_open = true;
    bool ended = false;
    while (!ended) {
        struct pollfd ready[2] = {{err_pipe[0], static_cast<short>(err_open ? POLLIN : 0), 0}, {child, POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int polled = left.count() > 0 ? poll(ready, child >= 0 ? 2 : 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            kill(pid, SIGKILL);
            result.failure = "it did not end within " + std::to_string(options.timeout_s) + " s";
            break;
        }
        if ((ready[0].revents & (POLLIN | POLLHUP)) != 0) {
            char buffer[4096];
            const ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
            if (n > 0) {
                result.err.append(buffer, static_cast<std::size_t>(n));
            } else {
                err_open = false;
            }
        }
        ended = (child >= 0 && (ready[1].revents & POLLIN) != 0) || (child < 0 && !err_open);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(err_pipe[0]);
    if (child >= 0) {
        close(child);
    }
    if (!result.failure.empty()) {
        return result;
    }
    if (WIFSIGNALED(status)) {
        result.failure = std::string("it ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                         signal_name(WTERMSIG(status)) + ")";
    } else if (WEXITSTATUS(status) != 0) {
        result.failure = "it exited with status " + std::to_string(WEXITSTATUS(status));
    } else {
        for (const char *report : kReports) {
            if (result.err.find(report) != std::string::npos) {
                result.failure = std::string("it wrote \"") + report + "\" on standard error";
                break;
            }
        }
    }
    return result;
}

// Removes the recordings of one run: the client's, and those of the processes
// it started, each of which wrote a file of its own (%p).
void remove_recordings(const std::string &folder, const std::string &name)
{
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return;
    }
    const std::string prefix = name + "-";
    const std::string suffix = ".tyncrec";
    while (const dirent *entry = readdir(listing)) { // NOLINT(concurrency-mt-unsafe): one thread
        const std::string file = entry->d_name;
        if (file.size() > prefix.size() + suffix.size() && file.compare(0, prefix.size(), prefix) == 0 &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::string path = folder;
            path += "/";
            path += file;
            std::remove(path.c_str());
        }
    }
    closedir(listing);
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!options.keep.empty() && mkdir(options.keep.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "tync-explore: cannot make %s: %s\n", options.keep.c_str(), why(errno));
        return 2;
    }
    if (options.keep.empty()) {
        const char *tmp = environment("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tync-explore-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::fprintf(stderr, "tync-explore: cannot make a folder for the recordings: %s\n", why(errno));
            return 2;
        }
        options.keep = pattern;
    }
    std::vector<std::string> schedules = {"hold", "eager"};
    for (unsigned long seed = 1; seed <= options.seeds; ++seed) {
        schedules.push_back("seed:" + std::to_string(seed));
    }
    const char *user_sim =
        std::getenv("TYNC_SIM"); // NOLINT(concurrency-mt-unsafe): one thread; its own settings go along
    const bool progress = isatty(STDERR_FILENO) == 1;
    std::string client_line;
    for (const std::string &word : options.client) {
        client_line += (client_line.empty() ? "" : " ") + quoted(word);
    }
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        const std::string &schedule = schedules[i];
        std::string name = schedule;
        std::replace(name.begin(), name.end(), ':', '-');
        // %p: each process records into a file of its own, so that one the
        // client starts (a test suite's subprocess) leaves the client's alone.
        const std::string sim =
            (user_sim != nullptr && user_sim[0] != '\0' ? std::string(user_sim) + ";" : "") + "schedule=" + schedule;
        const Run result = run(options, {"TYNC_SIM=" + sim, "TYNC_RECORD=" + options.keep + "/" + name + "-%p.tyncrec"},
                               options.keep + "/" + name + ".out");
        const std::string recording = options.keep + "/" + name + "-" + std::to_string(result.pid) + ".tyncrec";
        if (progress) {
            std::fprintf(stderr, "\rtync-explore: %zu of %zu schedules passed", result.failure.empty() ? i + 1 : i,
                         schedules.size());
        }
        if (!result.failure.empty()) {
            std::fprintf(stderr,
                         "%stync-explore: schedule=%s fails: %s.\n"
                         "Reproduce it:  TYNC_SIM=%s %s\n"
                         "Replay it:     TYNC_SIM=%s %s\n"
                         "Its output is in %s/%s.out, its recording in %s.\n",
                         progress ? "\n" : "", schedule.c_str(), result.failure.c_str(), quoted(sim).c_str(),
                         client_line.c_str(), quoted("replay=" + recording).c_str(), client_line.c_str(),
                         options.keep.c_str(), name.c_str(), recording.c_str());
            if (!result.err.empty()) {
                const std::size_t from = result.err.size() > 2000 ? result.err.size() - 2000 : 0;
                std::fprintf(stderr, "Its standard error ends:\n%s", result.err.c_str() + from);
                if (result.err.back() != '\n') {
                    std::fputc('\n', stderr);
                }
            }
            return 1;
        }
        remove_recordings(options.keep, name);
        std::remove((options.keep + "/" + name + ".out").c_str());
    }
    std::fprintf(stderr, "%stync-explore: all %zu schedules passed.\n", progress ? "\n" : "", schedules.size());
    return 0;
}
