// Helpers the tests share: reading a file into lines, a scratch path, the
// number of threads the process runs, running something in a process of its
// own, and reading this process's standard error as it is written.
#ifndef SORVANE_TESTS_TEST_UTIL_H
#define SORVANE_TESTS_TEST_UTIL_H

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// 1 in a build under AddressSanitizer or ThreadSanitizer, which g++ and clang
// say in different ways; else 0.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SORVANE_SANITIZED 1
#endif
#endif
#ifndef SORVANE_SANITIZED
#define SORVANE_SANITIZED 0
#endif

namespace test_util {

// The lines of a file, without their line feeds; none when it cannot be read.
inline std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The whole of a file; empty when it cannot be read.
inline std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A path in the temporary folder, unique to this process and name.
inline std::string temp_path(const std::string &name)
{
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/sorvane-" + std::to_string(getpid()) + "-" +
           name;
}

// Threads of this process, as the kernel lists them.
inline int thread_count()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

// What a child process did: its standard output and error, and how it ended.
struct ChildRun {
    std::string out;
    std::string err;
    int status = -1;        // the exit status, or 128 + the signal that ended it
    bool exited = false;    // it exited, rather than being ended by a signal
    bool timed_out = false; // it was still running when the bound passed, and was killed
};

// The one way the tests run something in a process of its own: body() runs
// in a forked child whose standard output and error are collected, and its
// return is the child's exit status (through std::exit, so that exit
// handlers and the library's exit check run; a body may end the child
// otherwise, _exit or exec included). With a bound, a child still running
// when it passes is killed: a guard against a hang, not a timing of the run.
template <typename Body> ChildRun run_child(Body body, std::chrono::milliseconds bound = std::chrono::milliseconds(0))
{
    ChildRun run;
    int out_pipe[2];
    std::FILE *err_file = std::tmpfile();
    if (err_file == nullptr || pipe(out_pipe) != 0) {
        run.err = "run_child: no pipe or temporary file";
        return run;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(fileno(err_file), STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        std::exit(body());
    }
    close(out_pipe[1]);
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int wait_ms = -1;
        if (bound.count() > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        struct pollfd ready = {out_pipe[0], POLLIN, 0};
        const int polled = poll(&ready, 1, wait_ms);
        if (polled == 0) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = polled > 0 ? read(out_pipe[0], buffer, sizeof buffer) : -1;
        if (n > 0) {
            run.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::rewind(err_file);
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, err_file)) > 0;) {
        run.err.append(buffer, n);
    }
    std::fclose(err_file);
    return run;
}

// Standard error goes to a pipe that a thread of the test reads, from
// construction until said() puts it back; wait_for(text) blocks until text
// has been written to it, so that a test can wait for a report, never for a
// time.
class StderrReader {
public:
    StderrReader()
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        saved_ = dup(2);
        dup2(fds[1], 2);
        close(fds[1]);
        read_end_ = fds[0];
        reader_ = std::thread([this] {
            char buffer[512];
            for (ssize_t n; (n = read(read_end_, buffer, sizeof buffer)) > 0;) {
                const std::lock_guard<std::mutex> lock(mutex_);
                said_.append(buffer, static_cast<std::size_t>(n));
                changed_.notify_all();
            }
        });
    }
    StderrReader(const StderrReader &) = delete;
    StderrReader &operator=(const StderrReader &) = delete;
    ~StderrReader() { said(); }

    bool reading() const { return read_end_ >= 0; }

    void wait_for(const std::string &text) { wait_for_either(text, text); }

    // Waits until one of two texts has been said.
    void wait_for_either(const std::string &text, const std::string &other)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock,
                      [&] { return said_.find(text) != std::string::npos || said_.find(other) != std::string::npos; });
    }

    // Puts standard error back (the pipe's last writer goes, and the reader
    // ends), and answers everything written to it.
    std::string said()
    {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
            reader_.join();
            close(read_end_);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        return said_;
    }

private:
    int saved_ = -1;
    int read_end_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string said_;
    std::thread reader_;
};

} // namespace test_util

#endif
