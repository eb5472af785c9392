// What tync-explore needs of the system it runs on, and nothing else: a
// client started in a group of its own (a POSIX process group, a Windows job
// object) with its standard error read through a pipe, the group killed whole
// at the time bound, how the run ended; the few file operations of the
// sweep's folder; and how the user's shell reads a command line back. One
// implementation for each system, in a file named after it:
// platform_posix.cpp and platform_windows.cpp. Paths and text are UTF-8 here
// (the Windows one speaks UTF-16 to its system). The sweep, the judging and
// the printing (tync_explore.cpp) are the same on each.
#ifndef TYNC_SIM_TOOLS_EXPLORE_PLATFORM_H
#define TYNC_SIM_TOOLS_EXPLORE_PLATFORM_H

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tync_explore {

// How a client's process ended.
struct Ending {
    enum class Kind {
        exited,      // with code
        signalled,   // by signal code (POSIX)
        exception,   // by the exception code, an NTSTATUS (Windows)
        not_started, // its program could not be loaded (Windows: a DLL it imports is missing): the sweep cannot run
    };
    Kind kind = Kind::exited;
    unsigned long code = 0;
    std::string name; // what the signal, the exception or the loader's failure is, or empty
};

// A client's process and the pipe of its standard error.
struct Child {
    unsigned long id = 0; // its process ID, as TYNC_RECORD's %p writes it
    std::string output;   // what it wrote on standard error: whole once it is collected
    struct System;        // the system's handles
    std::unique_ptr<System> system;

    Child();
    Child(Child &&) noexcept;
    Child &operator=(Child &&) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();
};

// Starts command (its first word found as the system finds a program) in a
// group of its own, with this process's environment and the NAME=VALUE
// entries of settings in place of the entries of those names, its standard
// output into out_path (made new), its standard error into a pipe. False
// with *problem when it cannot be started: then no sweep can run.
bool start(const std::vector<std::string> &command, const std::vector<std::string> &settings,
           const std::string &out_path, Child *child, std::string *problem);

// Waits until one or more of children have ended, or until the time passes;
// returns the indices of those that ended (none when the time passed). A
// child has ended once its process has, and its standard error has reached
// its end: every process that holds it (its children inherit it) has ended
// or closed it. A child that ended can be collected at once.
std::vector<std::size_t> wait_for_ends(const std::vector<Child *> &children,
                                       std::chrono::steady_clock::time_point until);

// Kills the child's whole group: the client and every process it started.
void kill_group(Child *child);

// Waits for the child's end (after its end was reported, or after
// kill_group), reads the rest of its standard error, kills what is left of
// its group, and releases it.
Ending collect(Child *child);

// The command line as UTF-8 words, argv[0] included.
std::vector<std::string> arguments(int argc, char **argv);
// An environment variable's value; false when it is unset.
bool environment(const char *name, std::string *value);
bool stderr_is_terminal();

// The folder for temporary files: TMPDIR's on POSIX (/tmp without it),
// GetTempPath's on Windows (TMP's, or TEMP's).
std::string temporary_folder();
// folder/name, with the system's separator.
std::string joined(const std::string &folder, const std::string &name);
// A path as the system writes it: on Windows with '\\' for each '/'.
std::string system_path(const std::string &path);
// A folder that may exist already (*made: whether it was made here, one
// level deep, for this user alone); false with *problem.
bool make_folder(const std::string &path, bool *made, std::string *problem);
// A new folder inside parent, named prefix and six characters that no other
// folder there had; false with *problem.
bool make_new_folder(const std::string &parent, const std::string &prefix, std::string *made, std::string *problem);
// Each removes what it names if it can, and says nothing.
void remove_file(const std::string &path);
void remove_empty_folder(const std::string &path);
// The names of the entries of a folder (none when it cannot be read).
std::vector<std::string> names_in(const std::string &folder);
// std::fopen, for a UTF-8 path (errno set as it sets it).
std::FILE *open_file(const std::string &path, const char *mode);

// A word of a command line as the user's shell reads it back (a POSIX
// shell; cmd.exe on Windows).
std::string shell_word(const std::string &word);
// A line for that shell that runs command_line (words already shell_word's)
// with the environment variable name set to value for it alone.
std::string shell_line(const std::string &name, const std::string &value, const std::string &command_line);

} // namespace tync_explore

#endif
