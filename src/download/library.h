#pragma once
// The video library on disk: the library folder under the user's Videos folder, one folder per
// video id, and the helpers every module uses to find a video's folder and file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_config.h"
#include "host/child_process.h"

namespace parlova::download {

// The video site's watch page address; a watch link is kWatchPage + "?v=" + id.
inline constexpr std::string_view kWatchPage = config::watch_page;
// The host of the site's short links and the path segment of its in-page player links.
inline constexpr std::string_view kShortLinkHost = config::short_link_host;
inline constexpr std::string_view kPlayerPathMarker = config::player_path_marker;

// The library folder's name in the Videos folder. The configuration names it once, as the asset
// scope "$VIDEO/<name>/**" (the files the page may play), so the library and what the page may
// play are one folder.
inline constexpr std::string_view kLibraryFolderName = [] {
    constexpr std::string_view scope = config::asset_scope, head = "$VIDEO/", tail = "/**";
    static_assert(scope.starts_with(head) && scope.ends_with(tail) && scope.size() > head.size() + tail.size(),
                  "the asset scope is one folder in the Videos folder");
    constexpr auto name = scope.substr(head.size(), scope.size() - head.size() - tail.size());
    static_assert(name.find('/') == std::string_view::npos && name != "." && name != "..",
                  "the asset scope is one folder in the Videos folder");
    return name;
}();

// The most the program reads of each file of a video folder: far past any real file of its kind, so
// a damaged or hostile one is refused before it can fill the memory.
inline constexpr std::uint64_t kMaxCaptionFileBytes = 64ull << 20;  // a json3 caption file
inline constexpr std::uint64_t kMaxInfoFileBytes = 64ull << 20;     // yt-dlp's info.info.json
inline constexpr std::uint64_t kMaxMetaFileBytes = 1ull << 20;      // meta.json
inline constexpr std::uint64_t kMaxFlagsFileBytes = 4ull << 20;     // flags.json

// The watch link of a video id.
std::string watch_link(std::string_view id);

// The library folder (Videos folder + kLibraryFolderName); not created here. Error "unknown path" when the
// system has no Videos folder.
std::expected<std::filesystem::path, std::string> library_dir();

// A video's folder. Refuses with "not a video id", before the library folder is looked up, an empty
// id, ".", one holding "/", "\" or "..", and one holding a control character (NUL and line
// breaks included), so no id can reach outside the library or name a folder by a part of itself.
std::expected<std::filesystem::path, std::string> video_dir(std::string_view id);

// The first of <id>.mp4, <id>.webm, <id>.mkv that exists in the folder, or none.
std::optional<std::filesystem::path> find_video_file(const std::filesystem::path& folder,
                                                     std::string_view id);

// Puts a child process (by process id) into the one kill-on-close job, so that it and whatever it
// starts end with the program, also when the program is killed. A failure is only logged, as
// "yt-dlp is not bound to the app: it may outlive a crash"; the child runs on.
void bind_to_job(int pid);

// Starts the program inside the one kill-on-close job: it and everything it starts, in its process
// group or out of it, end with the program, also when the program is killed. When the job cannot
// be had the program starts all the same, and the failure is logged as bind_to_job logs it.
std::expected<host::Child, std::string> spawn_bound(const std::filesystem::path& program,
                                                    host::SpawnOptions options);

}  // namespace parlova::download
