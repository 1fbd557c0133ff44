#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "host/log.h"
#include "host/opener.h"

extern char** environ;

namespace parlova::host {

// The desktop's default handler, found on PATH like any desktop program would find it. It is
// started in a session of its own and not waited for: in its generic mode xdg-open runs the chosen
// program in the foreground, for as long as that program stays open. Only a failure to start it
// is answered; its end is collected on a thread of its own and a failure there is logged.
std::expected<void, std::string> open_path(const std::filesystem::path& p) {
    std::string path = p.string();
    char prog[] = "xdg-open";
    char* argv[] = {prog, path.data(), nullptr};

    posix_spawnattr_t attr;
    if (int rc = ::posix_spawnattr_init(&attr); rc != 0)
        return std::unexpected(fmt::format("failed to open {}: {}", path, std::strerror(rc)));
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv, environ);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(fmt::format("failed to open {}: {}", path, std::strerror(rc)));

    std::thread([pid, path = std::move(path)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            log::warn(log::core, fmt::format("failed to open {}: the default handler failed", path));
    }).detach();
    return {};
}

}  // namespace parlova::host
