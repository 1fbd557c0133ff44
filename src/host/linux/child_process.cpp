#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "host/child_process.h"
#include "host/linux/child_impl.h"
#include "host/linux/child_reset.h"
#include "host/linux/job_start.h"
#include "host/paths.h"

extern char** environ;

namespace parlova::host {

void Child::kill() {
    if (impl_->pid > 0) {
        ::kill(-impl_->pid, SIGKILL);
        ::kill(impl_->pid, SIGKILL);
    }
}

namespace {

// Splits a stream into lines; a final line without a line break is still delivered. A trailing
// "\r" is dropped so that programs writing CRLF give the same lines.
struct LineSplitter {
    std::string pending;
    void feed(const char* data, size_t n, ChildEvent::Kind kind, Child::Impl& impl) {
        pending.append(data, n);
        size_t start = 0;
        for (;;) {
            auto nl = pending.find('\n', start);
            if (nl == std::string::npos) break;
            std::string line = pending.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            impl.push({kind, std::move(line), std::nullopt});
            start = nl + 1;
        }
        pending.erase(0, start);
    }
    void finish(ChildEvent::Kind kind, Child::Impl& impl) {
        if (!pending.empty()) {
            if (pending.back() == '\r') pending.pop_back();
            impl.push({kind, std::move(pending), std::nullopt});
            pending.clear();
        }
    }
};

// The wait status the job wrote; when it closed the pipe without one, a status that reads as
// killed. Either way the child is collected.
void read_status(int fd, int& status) {
    int got = 0;
    ssize_t n;
    while ((n = ::read(fd, &got, sizeof got)) < 0 && errno == EINTR) {
    }
    status = n == sizeof got ? got : SIGKILL;
}

// Reads the child's output until both streams end. A child of the program is collected here; a
// child the kill-on-close job started is collected by the job, which hands its wait status over
// through status_fd (-1 for a child of the program).
void reader(std::shared_ptr<Child::Impl> impl, int out_fd, int err_fd, int status_fd) {
    LineSplitter out, err;
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {status_fd, POLLIN, 0}};
    bool open[2] = {true, true};
    int status = 0;
    bool reaped = false;
    auto exited_at = std::chrono::steady_clock::time_point{};
    char buf[8192];
    while (open[0] || open[1]) {
        int rc = ::poll(fds, status_fd >= 0 ? 3 : 2, 100);
        if (rc < 0 && errno != EINTR) {
            // A passing shortage (ENOMEM) must not cost the child its output: wait and try again.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int i = 0; rc > 0 && i < 2; ++i) {
            if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            auto kind = i == 0 ? ChildEvent::Kind::Stdout : ChildEvent::Kind::Stderr;
            if (n > 0) {
                (i == 0 ? out : err).feed(buf, static_cast<size_t>(n), kind, *impl);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                open[i] = false;
                fds[i].fd = -1;
            }
        }
        if (!reaped && status_fd >= 0) {
            if (rc > 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                // The job's guardian gone without a word counts as a kill.
                read_status(status_fd, status);
                reaped = true;
                exited_at = std::chrono::steady_clock::now();
                fds[2].fd = -1;
            }
        } else if (!reaped) {
            int w = ::waitpid(impl->pid, &status, WNOHANG);
            if (w == impl->pid) {
                reaped = true;
                exited_at = std::chrono::steady_clock::now();
            }
        } else if (std::chrono::steady_clock::now() - exited_at > std::chrono::seconds(1)) {
            // The child has ended but something it started still holds its output open.
            break;
        }
    }
    out.finish(ChildEvent::Kind::Stdout, *impl);
    err.finish(ChildEvent::Kind::Stderr, *impl);
    ::close(out_fd);
    ::close(err_fd);
    if (!reaped && status_fd >= 0) {
        pollfd wait_status{status_fd, POLLIN, 0};
        while (::poll(&wait_status, 1, -1) < 0 && errno == EINTR) {
        }
        read_status(status_fd, status);
    } else if (!reaped) {
        while (::waitpid(impl->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (status_fd >= 0) ::close(status_fd);
    std::optional<int> code;
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    impl->push({ChildEvent::Kind::Terminated, {}, code});
}

}  // namespace

std::expected<Child, std::string> spawn_program(const std::filesystem::path& program,
                                                const SpawnOptions& options) {
    int out[2], err[2], ready[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]); ::close(out[1]);
        return std::unexpected(std::string(std::strerror(errno)));
    }
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(out[0]); ::close(out[1]); ::close(err[0]); ::close(err[1]);
        return std::unexpected(std::string(std::strerror(errno)));
    }

    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::string prog = program.string();
    std::vector<std::string> args_s;
    args_s.push_back(prog);
    for (auto& a : options.args) args_s.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        bool overridden = false;
        for (auto& [k, v] : options.env)
            if (kv.substr(0, eq) == k) overridden = true;
        if (!overridden) env_s.emplace_back(kv);
    }
    for (auto& [k, v] : options.env) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = options.cwd ? options.cwd->string() : std::string();

    if (options.job) {
        // The job's guardian starts it, in the program's current folder unless another is asked.
        if (cwd.empty()) {
            std::error_code ec;
            cwd = std::filesystem::current_path(ec).string();
        }
        int status[2];
        if (::pipe2(status, O_CLOEXEC) != 0) {
            int e = errno;
            for (int fd : {out[0], out[1], err[0], err[1], ready[0], ready[1]}) ::close(fd);
            return std::unexpected(std::string(std::strerror(e)));
        }
        auto started = start_in_job(*options.job, {&prog, &args_s, &env_s, &cwd, out[1], err[1], ready[1], status[1]});
        for (int fd : {out[1], err[1], ready[1], status[1]}) ::close(fd);
        int child_errno = 0;
        ssize_t n = 0;
        if (started) {
            while ((n = ::read(ready[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
            }
        }
        ::close(ready[0]);
        if (!started || n == sizeof child_errno) {
            for (int fd : {out[0], err[0], status[0]}) ::close(fd);
            return std::unexpected(fmt::format("failed to run {}: {}", prog,
                                               started ? std::strerror(child_errno) : started.error()));
        }
        auto impl = std::make_shared<Child::Impl>();
        impl->pid = *started;
        std::thread(reader, impl, out[0], err[0], status[0]).detach();
        return Child(impl);
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        for (int fd : {out[0], out[1], err[0], err[1], ready[0], ready[1]}) ::close(fd);
        return std::unexpected(std::string(std::strerror(e)));
    }
    if (pid == 0) {
        reset_child_after_fork(out[1], err[1]);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!::write(ready[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        int e = errno;
        (void)!::write(ready[1], &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from the parent, so the group exists before anyone signals it
    ::close(out[1]);
    ::close(err[1]);
    ::close(ready[1]);
    int child_errno = 0;
    ssize_t n;
    while ((n = ::read(ready[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (n == sizeof child_errno) {
        int status;
        ::waitpid(pid, &status, 0);
        ::close(out[0]);
        ::close(err[0]);
        return std::unexpected(fmt::format("failed to run {}: {}", prog, std::strerror(child_errno)));
    }

    auto impl = std::make_shared<Child::Impl>();
    impl->pid = pid;
    std::thread(reader, impl, out[0], err[0], -1).detach();
    return Child(impl);
}

std::expected<Child, std::string> spawn_sidecar(std::string_view name, const SpawnOptions& options) {
    return spawn_program(sidecar_path(name), options);
}

}  // namespace parlova::host
