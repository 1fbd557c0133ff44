// The kill-on-close job on Linux. Linux has no object that ends processes when its last handle
// closes, so a guardian process stands in for it: a small child of the program, in its own process
// group, that holds one end of a socket pair while the program holds the other.
//
// The guardian starts the bound children itself and is their subreaper: whatever they start, in
// their process group or out of it (a new session included), stays its descendant, and is adopted
// by it when its own parent ends. When the program ends for any reason, SIGKILL and crashes
// included, the kernel closes the program's end of the socket; the guardian reads the end of the
// stream, kills every child it has, waits for them, kills what they leave behind and is adopted,
// and so on until it has no child left; then it exits. Only its own children are ever signalled,
// and a child's id cannot be reused before the guardian has collected it.
//
// Processes started elsewhere can still be bound by id: their process group is remembered and
// killed at the end (groups whose processes have all ended are forgotten, so a recycled id is
// never signalled).
#include "host/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include "host/linux/child_reset.h"
#include "host/linux/job_start.h"

namespace parlova::host {

struct KillJob::Impl {
    int socket = -1;       // the program's end; closing it (process end) fires the guardian
    pid_t guardian = -1;
    std::mutex m;
    std::set<int> started;  // children the guardian started and assign() has not yet seen
};

namespace {

constexpr int kMaxBound = 4096;
// A start request: two counts, then NUL-terminated texts (program, folder, arguments,
// environment). Larger requests are refused with E2BIG.
constexpr std::size_t kMaxRequest = 192 * 1024;
constexpr int kStartFds = 4;  // out, err, ready, status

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

// ---- The guardian. It runs in a forked copy of a multi-threaded program, so from here on only
// async-signal-safe system calls and no heap.

struct Started {
    pid_t pid;
    int status_fd;
};

pid_t g_bound[kMaxBound];
int g_bound_count = 0;
Started g_started[kMaxBound];
int g_started_count = 0;
alignas(8) char g_request[kMaxRequest + 1];
const char* g_argv[8192];
const char* g_envp[8192];

// Collects every child that has ended; a child the program started hears its wait status.
void reap() {
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        for (int i = 0; i < g_started_count; ++i) {
            if (g_started[i].pid != pid) continue;
            (void)!::write(g_started[i].status_fd, &status, sizeof status);
            ::close(g_started[i].status_fd);
            g_started[i] = g_started[--g_started_count];
            break;
        }
    }
}

// Parses "<pid> (<name>) <state> <ppid> ..." and gives the parent's id, or -1.
pid_t parent_of(const char* name) {
    char path[64] = "/proc/";
    std::size_t len = std::strlen(path);
    for (const char* p = name; *p && len < sizeof path - 6; ++p) path[len++] = *p;
    std::memcpy(path + len, "/stat", 6);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    char* close = nullptr;
    for (char* p = buf; *p; ++p)
        if (*p == ')') close = p;
    if (!close || close[1] != ' ' || !close[2] || close[3] != ' ') return -1;
    pid_t ppid = 0;
    for (char* p = close + 4; *p >= '0' && *p <= '9'; ++p) ppid = ppid * 10 + (*p - '0');
    return ppid;
}

// Sends SIGKILL to every child the guardian has now: those it started and those it adopted.
void kill_children() {
    const pid_t self = ::getpid();
    int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        for (int i = 0; i < g_started_count; ++i) ::kill(g_started[i].pid, SIGKILL);
        return;
    }
    alignas(8) char buf[16384];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<dirent64*>(buf + off);
            off += d->d_reclen;
            if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
            if (parent_of(d->d_name) != self) continue;
            pid_t pid = 0;
            for (const char* p = d->d_name; *p >= '0' && *p <= '9'; ++p) pid = pid * 10 + (*p - '0');
            ::kill(pid, SIGKILL);
        }
    }
    ::close(dir);
}

// Ends every descendant: the children, then what they leave behind, until no child is left.
void end_descendants() {
    for (;;) {
        kill_children();
        reap();
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return;
        timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// Starts one child as asked; the reply is its id or the negative errno.
void start_child(int sock, std::size_t size, const int* fds) {
    std::int32_t reply = -EINVAL;
    std::uint32_t nargs = 0, nenv = 0;
    const char* texts[2] = {nullptr, nullptr};
    if (size > 8) {
        std::memcpy(&nargs, g_request, 4);
        std::memcpy(&nenv, g_request + 4, 4);
        g_request[size] = '\0';
        const char* p = g_request + 8;
        const char* end = g_request + size;
        std::uint32_t total = 2 + nargs + nenv;
        bool ok = nargs + 1 < 8192 && nenv + 1 < 8192;
        for (std::uint32_t i = 0; ok && i < total; ++i) {
            if (p >= end) {
                ok = false;
                break;
            }
            if (i < 2) texts[i] = p;
            else if (i < 2 + nargs) g_argv[i - 2] = p;
            else g_envp[i - 2 - nargs] = p;
            p += std::strlen(p) + 1;
        }
        if (ok && nargs > 0 && g_started_count < kMaxBound) {
            g_argv[nargs] = nullptr;
            g_envp[nenv] = nullptr;
            reply = 0;
        }
    }
    pid_t pid = -1;
    if (reply == 0) {
        pid = ::fork();
        if (pid == 0) {
            reset_child_after_fork(fds[0], fds[1]);
            if (*texts[1] && ::chdir(texts[1]) != 0) {
                int e = errno;
                (void)!::write(fds[2], &e, sizeof e);
                ::_exit(127);
            }
            ::execve(texts[0], const_cast<char* const*>(g_argv), const_cast<char* const*>(g_envp));
            int e = errno;
            (void)!::write(fds[2], &e, sizeof e);
            ::_exit(127);
        }
        if (pid < 0) reply = -errno;
        else {
            ::setpgid(pid, pid);
            reply = pid;
            g_started[g_started_count++] = {pid, fds[3]};
        }
    }
    for (int i = 0; i < 3; ++i) ::close(fds[i]);
    if (pid <= 0) ::close(fds[3]);
    ::send(sock, &reply, sizeof reply, MSG_NOSIGNAL);
}

[[noreturn]] void guardian_main(int sock) {
    // Out of the program's process group, so a terminal's signals to the program leave it alone;
    // named so that a process list tells it from the program.
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "parlova-guard", 0, 0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::sigaction(sig, &ignore, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &dfl, nullptr);
    sigset_t only_child;
    sigemptyset(&only_child);
    sigaddset(&only_child, SIGCHLD);
    ::sigprocmask(SIG_SETMASK, &only_child, nullptr);
    // Keep nothing of the program's open files but the socket (output pipes of other children
    // among them, whose end of stream must not wait for the guardian).
    if (sock != 3) {
        ::dup2(sock, 3);
        sock = 3;
    }
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (devnull > 3) ::close(devnull);
    }
    int children = ::signalfd(-1, &only_child, SFD_CLOEXEC | SFD_NONBLOCK);

    for (;;) {
        pollfd pfd[2] = {{sock, POLLIN, 0}, {children, POLLIN, 0}};
        int rc = ::poll(pfd, children >= 0 ? 2 : 1, children >= 0 ? 1000 : 100);
        if (rc < 0 && errno != EINTR) break;
        if (children >= 0 && rc > 0 && (pfd[1].revents & POLLIN)) {
            signalfd_siginfo info[8];
            while (::read(children, info, sizeof info) > 0) {
            }
        }
        reap();
        if (rc > 0 && (pfd[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            iovec iov{g_request, kMaxRequest};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kStartFds)];
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;  // the program ended
            int fds[kStartFds];
            int nfds = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                int count = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
                for (int i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    if (nfds < kStartFds) fds[nfds++] = fd;
                    else ::close(fd);
                }
            }
            if (nfds == kStartFds) {
                start_child(sock, static_cast<std::size_t>(n), fds);
                continue;
            }
            for (int i = 0; i < nfds; ++i) ::close(fds[i]);
            std::int32_t pid = 0;
            if (n == sizeof pid) std::memcpy(&pid, g_request, sizeof pid);
            if (n == sizeof pid && pid > 0) {
                if (g_bound_count == kMaxBound) {
                    // Make room by forgetting what has ended.
                    int kept = 0;
                    for (int i = 0; i < g_bound_count; ++i)
                        if (still_there(g_bound[i])) g_bound[kept++] = g_bound[i];
                    g_bound_count = kept;
                }
                if (g_bound_count < kMaxBound) g_bound[g_bound_count++] = pid;
            }
            continue;
        }
        if (rc == 0) {
            int kept = 0;
            for (int i = 0; i < g_bound_count; ++i)
                if (still_there(g_bound[i])) g_bound[kept++] = g_bound[i];
            g_bound_count = kept;
        }
    }
    for (int i = 0; i < g_bound_count; ++i) end_bound(g_bound[i]);
    end_descendants();
    ::_exit(0);
}

}  // namespace

std::expected<KillJob*, std::string> KillJob::create() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    int size = static_cast<int>(kMaxRequest + 4096);
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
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
    std::lock_guard lock(impl_->m);
    if (impl_->started.erase(pid)) return {};
    if (pid <= 0 || !alive(pid)) return std::unexpected(std::string(std::strerror(ESRCH)));
    std::int32_t id = pid;
    ssize_t n;
    while ((n = ::send(impl_->socket, &id, sizeof id, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n != sizeof id) return std::unexpected(std::string(n < 0 ? std::strerror(errno) : "short write"));
    return {};
}

std::expected<int, std::string> start_in_job(KillJob& job, const JobStart& start) {
    std::string request(8, '\0');
    std::uint32_t nargs = static_cast<std::uint32_t>(start.args->size());
    std::uint32_t nenv = static_cast<std::uint32_t>(start.env->size());
    std::memcpy(request.data(), &nargs, 4);
    std::memcpy(request.data() + 4, &nenv, 4);
    for (const std::string* text : {start.program, start.cwd}) request.append(text->c_str(), text->size() + 1);
    for (const auto& a : *start.args) request.append(a.c_str(), a.size() + 1);
    for (const auto& e : *start.env) request.append(e.c_str(), e.size() + 1);
    if (request.size() > kMaxRequest || nargs + 1 >= 8192 || nenv + 1 >= 8192)
        return std::unexpected(std::string(std::strerror(E2BIG)));

    int fds[kStartFds] = {start.out, start.err, start.ready, start.status};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    iovec iov{request.data(), request.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);

    auto* impl = job.impl();
    std::lock_guard lock(impl->m);
    ssize_t n;
    while ((n = ::sendmsg(impl->socket, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::int32_t reply = 0;
    while ((n = ::recv(impl->socket, &reply, sizeof reply, 0)) < 0 && errno == EINTR) {
    }
    if (n != sizeof reply) return std::unexpected(std::string("the kill-on-close job has ended"));
    if (reply <= 0) return std::unexpected(std::string(std::strerror(-reply)));
    impl->started.insert(reply);
    return reply;
}

}  // namespace parlova::host
