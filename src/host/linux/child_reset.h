#pragma once
// The child's side of a fork, shared by both places that start a program (the child-process
// facility and the kill-on-close job's guardian). Only async-signal-safe calls: the parent may have
// other threads.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace parlova::host {

// Makes the forked child the leader of a process group of its own, with /dev/null as its input and
// out and err as its standard output and error, no blocked signals, and every signal the parent
// may have ignored or caught back at its default, since ignored signals stay ignored across exec
// (a closed pipe then ends it as it would from a shell, and job control stops work on it).
inline void reset_child_after_fork(int out, int err) {
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU})
        ::sigaction(sig, &dfl, nullptr);
}

}  // namespace parlova::host
