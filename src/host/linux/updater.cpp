// The Linux package form: a self-contained installer executable, run with "--passive" (unattended,
// showing at most its own progress), in its own session so it outlives this process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "host/updater.h"

extern char** environ;

namespace parlova::host::detail {

std::string updater_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

std::string package_file_name(std::string_view version) {
    return fmt::format("parlova-{}-installer", version);
}

std::expected<std::filesystem::path, std::string> make_download_dir() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / "parlova-update-XXXXXX").string();
    if (!::mkdtemp(templ.data()))  // mode 0700
        return std::unexpected(fmt::format("cannot make a folder for the update: {}", std::strerror(errno)));
    return std::filesystem::path(templ);
}

std::expected<std::FILE*, std::string> create_package_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        int err = errno;
        ::close(fd);
        return std::unexpected(std::string(std::strerror(err)));
    }
    return out;
}

std::expected<void, std::string> launch_installer(const std::filesystem::path& package,
                                                  const UpdaterSettings&) {
    if (::chmod(package.c_str(), 0700) != 0) return std::unexpected(std::string(std::strerror(errno)));
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The installer gets the standard streams and none of this process's other files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = package.string();
    std::string passive = "--passive";
    char* argv[] = {program.data(), passive.data(), nullptr};
    pid_t pid = 0;
    // glibc reports a failed exec here, so a zero means the installer is running.
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    return {};
}

void end_process_for_installer() {
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace parlova::host::detail
