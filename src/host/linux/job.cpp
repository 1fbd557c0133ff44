// The kill-on-close job on Linux. Linux has no object that ends processes when its last handle
// closes, so a guardian process stands in for it: a small child of the program, in its own process
// group, that holds one end of a socket pair while the program holds the other. The program sends it
// the process id of every bound child; every child that the child-process facility starts leads its
// own process group, so that id also names the group of everything the child starts in turn (yt-dlp's
// ffmpeg). When the program ends for any reason, SIGKILL and crashes included, the kernel closes the
// program's end of the socket; the guardian reads the end of the stream, kills every bound group and
// exits. Groups whose processes have all ended are forgotten, so a recycled id is never signalled.
#include "host/job.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace parlova::host {

struct KillJob::Impl {
    int socket = -1;       // the program's end; closing it (process end) fires the guardian
    pid_t guardian = -1;
    std::mutex m;
};

namespace {

constexpr int kMaxBound = 4096;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Whether the bound process or any member of its group still exists.
bool still_there(pid_t pid) {
    if (::kill(-pid, 0) == 0 || errno == EPERM) return true;
    return alive(pid);
}

void end_bound(pid_t pid) {
    ::kill(-pid, SIGKILL);  // the group the child leads: the child and what it started
    ::kill(pid, SIGKILL);   // a bound process that does not lead a group
}

// The guardian's whole life. It runs in a forked copy of a multi-threaded program, so it uses only
// async-signal-safe system calls and no heap.
[[noreturn]] void guardian_main(int sock) {
    // Out of the program's process group, so a terminal's signals to the program leave it alone;
    // named so that a process list tells it from the program.
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "parlova-guard", 0, 0, 0);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::sigaction(sig, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Keep nothing of the program's open files but the socket (output pipes of other children
    // among them, whose end of stream must not wait for the guardian).
    if (sock != 3) {
        ::dup2(sock, 3);
        sock = 3;
    }
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (devnull > 3) ::close(devnull);
    }

    static pid_t bound[kMaxBound];
    int count = 0;
    for (;;) {
        pollfd pfd{sock, POLLIN, 0};
        int rc = ::poll(&pfd, 1, 1000);
        if (rc < 0 && errno != EINTR) break;
        if (rc > 0) {
            std::int32_t pid = 0;
            ssize_t n = ::recv(sock, &pid, sizeof pid, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;  // the program ended
            if (n == sizeof pid && pid > 0) {
                if (count == kMaxBound) {
                    // Make room by forgetting what has ended.
                    int kept = 0;
                    for (int i = 0; i < count; ++i)
                        if (still_there(bound[i])) bound[kept++] = bound[i];
                    count = kept;
                }
                if (count < kMaxBound) bound[count++] = pid;
            }
            continue;
        }
        int kept = 0;
        for (int i = 0; i < count; ++i)
            if (still_there(bound[i])) bound[kept++] = bound[i];
        count = kept;
    }
    for (int i = 0; i < count; ++i) end_bound(bound[i]);
    ::_exit(0);
}

}  // namespace

std::expected<KillJob*, std::string> KillJob::create() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(sv[0]);
        ::close(sv[1]);
        return std::unexpected(std::string(std::strerror(e)));
    }
    if (pid == 0) {
        ::close(sv[0]);
        guardian_main(sv[1]);
    }
    ::close(sv[1]);
    auto* job = new KillJob;  // lives as long as the process, like the job it stands for
    job->impl_ = new Impl;
    job->impl_->socket = sv[0];
    job->impl_->guardian = pid;
    return job;
}

std::expected<void, std::string> KillJob::assign(int pid) {
    if (pid <= 0 || !alive(pid)) return std::unexpected(std::string(std::strerror(ESRCH)));
    std::int32_t id = pid;
    std::lock_guard lock(impl_->m);
    ssize_t n;
    while ((n = ::send(impl_->socket, &id, sizeof id, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n != sizeof id) return std::unexpected(std::string(n < 0 ? std::strerror(errno) : "short write"));
    return {};
}

}  // namespace parlova::host
