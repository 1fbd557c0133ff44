// What the watch page asks for when it opens a video.
#include <system_error>

#include "captions/captions.h"
#include "download/library.h"
#include "host/paths.h"
#include "host/try.h"
#include "host/utf8.h"

namespace parlova::captions {

namespace fs = std::filesystem;

Json to_json(const WatchData& data) {
    Json j = Json::object();
    j["video"] = data.video;
    Json lines = Json::array();
    if (data.lines) {
        for (const auto& l : *data.lines) lines.push_back(to_json(l));
    }
    j["lines"] = std::move(lines);
    j["flags"] = data.flags;
    return j;
}

std::expected<WatchData, std::string> watch_data(Parsed& cache, std::string_view id) {
    const fs::path folder = TRY(download::video_dir(id));

    auto file = download::find_video_file(folder, id);
    if (!file) return std::unexpected(std::string("the video file is missing"));
    std::error_code ec;
    fs::path full = fs::canonical(*file, ec);
    if (ec) full = *file;
    // The system's form of the path for the page (Windows drops its local long-path prefix there);
    // bytes that are not text become U+FFFD so the answer is always valid JSON.
    std::string video = host::utf8::lossy(host::display_path(full));

    SharedLines lines = TRY(parsed_captions(cache, folder, id));
    Flags flags = TRY(read_flags(folder));
    const std::uint64_t count = lines->size();
    std::erase_if(flags, [&](std::uint64_t f) { return f >= count; });

    return WatchData{std::move(video), std::move(lines), std::move(flags)};
}

}  // namespace parlova::captions
