// tync-explore on a POSIX system: the client forked into a process group of
// its own and exec'd, its standard error a non-blocking pipe read as it
// fills; a run ends once the client has ended (seen through a pidfd on
// Linux) and the pipe has reached its end (without a pidfd, that end stands
// for both). The group is killed with SIGKILL at the time bound, and what is
// left of it once the run has ended.
#include "explore/platform.h"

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
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace tync_explore {

struct Child::System {
    pid_t pid = -1;      // also its process group
    int err = -1;        // its standard error's pipe
    int ended = -1;      // a descriptor that poll() reports when the process ends, or -1
    bool exited = false; // poll() reported it
    bool open = true;    // the pipe has not reached its end
};

Child::Child() : system(std::make_unique<System>()) {}
Child::Child(Child &&) noexcept = default;
Child &Child::operator=(Child &&) noexcept = default;
Child::~Child() = default;

namespace {

// tync-explore runs one thread: the C library's functions that are not
// thread-safe are safe here.
const char *why(int error)
{
    return std::strerror(error); // NOLINT(concurrency-mt-unsafe)
}

// Reads what the pipe holds now: false once it is at its end.
bool drain(Child *child)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(child->system->err, buffer, sizeof buffer);
        if (n > 0) {
            child->output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

bool start(const std::vector<std::string> &command, const std::vector<std::string> &settings,
           const std::string &out_path, Child *child, std::string *problem)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string &setting : settings) {
            const std::size_t name = setting.find('=') + 1;
            replaced = replaced || text.compare(0, name, setting, 0, name) == 0;
        }
        if (!replaced) {
            env.push_back(text);
        }
    }
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<std::string> words = command;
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

    int err_pipe[2];
    int exec_pipe[2]; // the child's errno when it could not run the client; closed by a successful exec
    if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(exec_pipe, O_CLOEXEC) != 0) {
        *problem = std::string("no pipe could be made: ") + why(errno);
        return false;
    }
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
        *problem = "cannot run " + command[0] + ": " + why(error);
        return false;
    }
    fcntl(err_pipe[0], F_SETFL, fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
    child->id = static_cast<unsigned long>(pid);
    child->system->pid = pid;
    child->system->err = err_pipe[0];
    // The process's end, as a descriptor that poll() reports: a run that
    // hangs after closing its standard error is still caught by the bound.
    child->system->ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

std::vector<std::size_t> wait_for_ends(const std::vector<Child *> &children,
                                       std::chrono::steady_clock::time_point until)
{
    std::vector<pollfd> ready;
    for (const Child *child : children) {
        const Child::System &system = *child->system;
        ready.push_back({system.open ? system.err : -1, POLLIN, 0});
        ready.push_back({system.exited ? -1 : system.ended, POLLIN, 0});
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    const int polled =
        left > 0 ? poll(ready.data(), ready.size(), static_cast<int>(std::min<long long>(left, INT_MAX))) : 0;
    std::vector<std::size_t> ended;
    if (polled <= 0) {
        return ended;
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        Child *child = children[i];
        if ((ready[2 * i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            child->system->open = drain(child);
        }
        if ((ready[2 * i + 1].revents & POLLIN) != 0) {
            child->system->exited = true;
        }
        // Without a pidfd, the end of its standard error stands for the end.
        if (!child->system->open && (child->system->exited || child->system->ended < 0)) {
            ended.push_back(i);
        }
    }
    return ended;
}

void kill_group(Child *child)
{
    kill(-child->system->pid, SIGKILL);
}

Ending collect(Child *child)
{
    Child::System &system = *child->system;
    // The client is awaited but left unreaped, so that its process group
    // (its ID) cannot be another's when the rest of the group is killed.
    siginfo_t info = {};
    while (waitid(P_PID, static_cast<id_t>(system.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    kill(-system.pid, SIGKILL);
    int status = 0;
    while (waitpid(system.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (system.open) {
        drain(child); // what it wrote before it ended is in the pipe now
    }
    close(system.err);
    if (system.ended >= 0) {
        close(system.ended);
    }
    system = Child::System();
    Ending ending;
    if (WIFSIGNALED(status)) {
        ending.kind = Ending::Kind::signalled;
        ending.code = static_cast<unsigned long>(WTERMSIG(status));
        ending.name = strsignal(WTERMSIG(status)); // NOLINT(concurrency-mt-unsafe): one thread
    } else {
        ending.code = static_cast<unsigned long>(WEXITSTATUS(status));
    }
    return ending;
}

std::vector<std::string> arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool environment(const char *name, std::string *value)
{
    const char *text = std::getenv(name); // NOLINT(concurrency-mt-unsafe): one thread
    if (text == nullptr) {
        return false;
    }
    *value = text;
    return true;
}

bool stderr_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

std::string temporary_folder()
{
    std::string folder;
    return environment("TMPDIR", &folder) && !folder.empty() ? folder : "/tmp";
}

std::string joined(const std::string &folder, const std::string &name)
{
    return folder + "/" + name;
}

std::string system_path(const std::string &path)
{
    return path;
}

bool make_folder(const std::string &path, bool *made, std::string *problem)
{
    *made = mkdir(path.c_str(), 0700) == 0;
    if (!*made && errno != EEXIST) {
        *problem = "cannot make " + path + ": " + why(errno);
        return false;
    }
    return true;
}

bool make_new_folder(const std::string &parent, const std::string &prefix, std::string *made, std::string *problem)
{
    std::string folder = joined(parent, prefix + std::string(6, 'X'));
    if (mkdtemp(&folder[0]) == nullptr) {
        *problem = "cannot make a folder for the recordings in " + parent + ": " + why(errno);
        return false;
    }
    *made = folder;
    return true;
}

void remove_file(const std::string &path)
{
    std::remove(path.c_str());
}

void remove_empty_folder(const std::string &path)
{
    rmdir(path.c_str());
}

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return names;
    }
    while (const dirent *entry = readdir(listing)) { // NOLINT(concurrency-mt-unsafe): one thread
        names.emplace_back(entry->d_name);
    }
    closedir(listing);
    return names;
}

std::FILE *open_file(const std::string &path, const char *mode)
{
    return std::fopen(path.c_str(), mode);
}

std::string shell_word(const std::string &word)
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

std::string shell_line(const std::string &name, const std::string &value, const std::string &command_line)
{
    return name + "=" + shell_word(value) + " " + command_line;
}

} // namespace tync_explore
