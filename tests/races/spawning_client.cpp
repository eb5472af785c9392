// A client that runs a program while its own session runs, as a test suite
// runs a subprocess: the program (the arguments) inherits the environment,
// TYNC_RECORD included. Then the client fails on purpose (exit status 1), so
// that tync-explore names its recording, which must hold the client's run
// alone and replay it without a report.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "race_client.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: spawning_client PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    tync_handle camera = nullptr;
    if (!start_and_open(&camera)) {
        return 2;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        std::perror("execvp");
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    tync_shutdown();
    return 1;
}
