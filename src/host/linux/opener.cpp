#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fmt/format.h>

#include "host/opener.h"

extern char** environ;

namespace parlova::host {

// The desktop's default handler, found on PATH like any desktop program would find it.
std::expected<void, std::string> open_path(const std::filesystem::path& p) {
    std::string path = p.string();
    char prog[] = "xdg-open";
    char* argv[] = {prog, path.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0) return std::unexpected(fmt::format("failed to open {}: {}", path, std::strerror(rc)));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected(fmt::format("failed to open {}: the default handler failed", path));
    return {};
}

}  // namespace parlova::host
