/*
 * Builds watch links and library paths from video ids, checking an id before it becomes a folder
 * name. It finds a video's media file by trying fixed extensions in a fixed order.
 */
#include "download/library.h"

#include <algorithm>

#include "host/paths.h"
#include "host/try.h"

namespace fs = std::filesystem;

namespace parlova::download {

std::string watch_link(std::string_view id) {
    std::string link(kWatchPage);
    link += "?v=";
    link += id;
    return link;
}

std::expected<fs::path, std::string> library_dir() {
    return TRY(host::videos_dir()) / std::string(kLibraryFolderName);
}

std::expected<fs::path, std::string> video_dir(std::string_view id) {
    // Bytes below 0x20 and 0x7F count as control characters. The cast to unsigned keeps bytes of
    // 0x80 and up, which are negative when char is signed, from counting as controls as well.
    const bool control = std::any_of(id.begin(), id.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (id.empty() || id == "." || control || id.find('/') != std::string_view::npos ||
        id.find('\\') != std::string_view::npos || id.find("..") != std::string_view::npos)
        return std::unexpected(std::string("not a video id"));
    return TRY(library_dir()) / std::string(id);
}

std::optional<fs::path> find_video_file(const fs::path& folder, std::string_view id) {
    // The order decides the winner when several files exist: an mp4 beside a webm is returned as
    // the mp4. A metadata error sets ec, and exists then reports false, so that candidate counts
    // as absent.
    for (const char* ext : {".mp4", ".webm", ".mkv"}) {
        fs::path candidate = folder / (std::string(id) + ext);
        std::error_code ec;
        // Anything whose metadata can be read counts, a folder included.
        if (fs::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace parlova::download
