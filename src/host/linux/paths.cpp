/*
 * Works out this user's folders from environment variables and the XDG conventions, finds the
 * program's own folder through /proc/self/exe, and reads file times and folder listings with stat.
 * The private helpers env, home and xdg_base feed the public functions, and an unset or empty HOME
 * becomes the error "unknown path" wherever HOME is needed. videos_dir first looks in
 * user-dirs.dirs and otherwise uses $HOME/Videos. Modification times come back as 100 ns ticks.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <optional>

#include "app_config.h"
#include "host/paths.h"

namespace fs = std::filesystem;

namespace parlova::host {

namespace {

// An unset variable and one set to the empty string both give "", so callers treat both the same
// way.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::expected<fs::path, std::string> home() {
    auto h = env("HOME");
    if (h.empty()) return std::unexpected(std::string("unknown path"));
    return fs::path(h);
}

// An XDG base folder: the variable when it holds an absolute path, else $HOME joined with fallback.
std::expected<fs::path, std::string> xdg_base(const char* var, const char* fallback) {
    auto v = env(var);
    // A relative value is ignored just like an unset one: XDG_DATA_HOME=data with HOME=/home/u
    // gives /home/u/.local/share.
    if (!v.empty() && v.front() == '/') return fs::path(v);
    auto h = home();
    if (!h) return h;
    return *h / fallback;
}

// XDG_VIDEOS_DIR from user-dirs.dirs: a line XDG_VIDEOS_DIR="$HOME/Videos" or an absolute path.
std::optional<fs::path> user_dirs_videos(const fs::path& home_dir) {
    auto config = xdg_base("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    // A missing or unreadable file leaves the stream failed, so the loop never runs and the result
    // is nullopt.
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "XDG_VIDEOS_DIR=";
        auto start = line.find_first_not_of(" \t");
        // Leading spaces and tabs are skipped; comment lines and other keys fall through to the
        // next line.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME")) {
            fs::path p = home_dir;
            // Drops the five characters of "$HOME": "$HOME/Movies" leaves "/Movies", then
            // "Movies", giving home_dir/Movies.
            auto rest = value.substr(5);
            if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            // "$HOME/" alone means the desktop has no videos folder of its own.
            if (rest.empty()) return std::nullopt;
            return p / rest;
        }
        // A value that is neither $HOME-based nor absolute is skipped, and later lines are still
        // searched; the first usable line wins.
        if (!value.empty() && value.front() == '/') return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::expected<fs::path, std::string> videos_dir() {
    auto h = home();
    if (!h) return h;
    // Any failure to read the file ends up here, at $HOME/Videos.
    if (auto p = user_dirs_videos(*h)) return *p;
    return *h / "Videos";
}

std::expected<fs::path, std::string> app_data_dir() {
    auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return *base / std::string(config::identifier);
}

std::expected<fs::path, std::string> app_log_dir() {
    auto base = xdg_base("XDG_STATE_HOME", ".local/state");
    if (!base) return base;
    // For example <state base>/<identifier>/logs, beside the data folder that lives under the XDG
    // data base.
    return *base / std::string(config::identifier) / "logs";
}

fs::path executable_dir() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the working folder is used instead, which can differ from the
    // executable's folder.
    if (ec) return fs::current_path();
    return exe.parent_path();
}

fs::path sidecar_path(std::string_view name) { return executable_dir() / std::string(name); }

std::expected<std::uint64_t, std::string> last_write_time(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // Same unit and epoch as a Windows file time: 100 ns since 1601-01-01.
    constexpr std::uint64_t epoch_offset = 116444736000000000ULL;
    // For example, a modification time of 1.5 s after the Unix epoch (tv_sec 1, tv_nsec 500000000)
    // adds 10000000 + 5000000 = 15000000 ticks to the offset.
    return epoch_offset + static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10000000ULL +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
}

std::expected<std::vector<DirEntry>, std::string> list_dir(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::unexpected(std::string(std::strerror(errno)));
    constexpr std::int64_t epoch_offset = 116444736000000000LL;
    std::vector<DirEntry> entries;
    int fd = ::dirfd(dir);
    while (dirent* d = ::readdir(dir)) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        // A symlink is described as itself, so a link to a folder has is_dir false and its own
        // size. Entries that vanish or cannot be stat'd are skipped without an error.
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        DirEntry e;
        e.name = std::string(name);
        e.is_dir = S_ISDIR(st.st_mode);
        // Folders always report size 0.
        e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
        e.last_write_time = epoch_offset + static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10000000LL +
                            st.st_mtim.tv_nsec / 100;
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    // Entries come in readdir order, unsorted.
    return entries;
}

std::string display_path(const fs::path& canonical) { return canonical.string(); }

}  // namespace parlova::host
