#pragma once
// Where the program's folders are, as the host's path resolver gives them. The per-OS files decide
// the system's own forms (XDG folders on Linux, known folders on Windows).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlova::host {

// The user's Videos folder. Error "unknown path" when the system has none.
std::expected<std::filesystem::path, std::string> videos_dir();

// The application data folder: the user's roaming data folder joined with the identifier.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The application log folder: the user's local data folder, the identifier, then "logs".
std::expected<std::filesystem::path, std::string> app_log_dir();

// The folder of the running executable; sidecars live beside it.
std::filesystem::path executable_dir();

// The full path of a sidecar executable by base name ("yt-dlp", "ffmpeg"), with the system's
// executable suffix added.
std::filesystem::path sidecar_path(std::string_view name);

// A file's last-write time in 100-nanosecond units since 1601-01-01, the sort key of the shelf.
std::expected<std::uint64_t, std::string> last_write_time(const std::filesystem::path& p);

// The path form the web UI receives for a file (Windows adds or strips its long-path prefix here).
std::string display_path(const std::filesystem::path& canonical);

// One entry of a folder listing with the size and time the listing itself reports, as the Windows
// directory search gives them: size 0 for a folder, the last-write time as a signed file time (100 ns
// units since 1601-01-01). Links are reported as themselves, not followed.
struct DirEntry {
    std::string name;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::int64_t last_write_time = 0;
};

// The entries of a folder in the system's listing order ("." and ".." left out); entries whose
// details cannot be read are skipped. The error is the system's description.
std::expected<std::vector<DirEntry>, std::string> list_dir(const std::filesystem::path& folder);

}  // namespace parlova::host
