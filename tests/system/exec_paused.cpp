// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a program stopped right at its exec, before any of its code has run, runs a shell
// command meanwhile (moving or deleting the program's file), then lets it go on and waits for it:
//   exec_paused COMMAND PROGRAM [ARGS...]
// Prints the program's process id first, on a line of its own; ends with the program's status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: exec_paused COMMAND PROGRAM [ARGS...]\n");
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        // A traced process stops with SIGTRAP once its exec has succeeded.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(126);
        ::execv(argv[2], argv + 2);
        std::fprintf(stderr, "exec_paused: %s: %s\n", argv[2], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        std::fprintf(stderr, "exec_paused: the program did not stop at its exec\n");
        return 2;
    }
    std::printf("%d\n", int(pid));
    std::fflush(stdout);
    const int commandStatus = std::system(argv[1]);
    if (::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "exec_paused: detach: %s\n", std::strerror(errno));
        ::kill(pid, SIGKILL);
        return 2;
    }
    if (commandStatus != 0)
        std::fprintf(stderr, "exec_paused: the command ended with status %d\n", commandStatus);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
