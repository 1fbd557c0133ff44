// The Linux package form: a self-contained installer executable, run with "--passive" (unattended,
// showing at most its own progress), in its own session so it outlives this process.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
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

namespace {

constexpr std::string_view kDownloadPrefix = "parlova-update-";

std::filesystem::path temp_base() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : base;
}

// The names mkdtemp gives our download folders: the prefix and six letters or digits.
bool is_download_dir_name(std::string_view name) {
    if (!name.starts_with(kDownloadPrefix) || name.size() != kDownloadPrefix.size() + 6) return false;
    for (char c : name.substr(kDownloadPrefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::expected<DownloadFolder, std::string> make_download_dir() {
    std::string templ = (temp_base() / (std::string(kDownloadPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(templ.data()))  // mode 0700
        return std::unexpected(fmt::format("cannot make a folder for the update: {}", std::strerror(errno)));
    // The folder's own lock marks it as in use; the installer inherits it.
    int fd = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        ::rmdir(templ.c_str());
        return std::unexpected(fmt::format("cannot make a folder for the update: {}", std::strerror(err)));
    }
    return DownloadFolder{std::filesystem::path(templ), fd};
}

void release_download_dir(DownloadFolder& folder) {
    if (folder.handle >= 0) ::close(static_cast<int>(folder.handle));
    folder.handle = -1;
}

void remove_unheld_download_dirs() {
    const auto base = temp_base();
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return;
    const uid_t me = ::getuid();
    while (dirent* e = ::readdir(dir)) {
        if (!is_download_dir_name(e->d_name)) continue;
        // Only this user's own folders, never a link; and only while its lock can be had, so a
        // download or an installer still running keeps its folder.
        int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == me && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(base / e->d_name, ec);
        }
        ::close(fd);
    }
    ::closedir(dir);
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

std::expected<void, std::string> launch_installer(const DownloadFolder& folder,
                                                  const std::filesystem::path& package,
                                                  const UpdaterSettings&) {
    if (::chmod(package.c_str(), 0700) != 0) return std::unexpected(std::string(std::strerror(errno)));
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The installer gets the standard streams and, as descriptor 3, the folder's lock, so the folder
    // stays held while it runs; none of this process's other files.
    if (folder.handle >= 0) posix_spawn_file_actions_adddup2(&actions, static_cast<int>(folder.handle), 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, folder.handle >= 0 ? 4 : 3);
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
