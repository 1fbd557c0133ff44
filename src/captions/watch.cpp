// What the watch page asks for when it opens a video.
#include <span>
#include <system_error>

#include "captions/captions.h"
#include "download/library.h"
#include "host/json_text.h"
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

std::string to_json_text(const WatchData& data) {
    namespace jt = host::json_text;
    const std::span<const CaptionLine> lines = data.lines ? std::span<const CaptionLine>(*data.lines)
                                                          : std::span<const CaptionLine>();
    // Room for the texts twice (each line's and its words') and the keys and numbers around them.
    std::size_t size = data.video.size() + 64 + 8 * data.flags.size();
    for (const auto& l : lines) size += 2 * l.text.size() + 96 + 64 * l.words.size();
    std::string out;
    out.reserve(size);
    out += "{\"video\":";
    jt::append_string(out, data.video);
    out += ",\"lines\":[";
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const CaptionLine& l = lines[k];
        if (k) out.push_back(',');
        out += "{\"startMs\":";
        jt::append_number(out, l.start_ms);
        out += ",\"endMs\":";
        jt::append_number(out, l.end_ms);
        out += ",\"text\":";
        jt::append_string(out, l.text);
        out += ",\"words\":[";
        for (std::size_t i = 0; i < l.words.size(); ++i) {
            const CaptionWord& w = l.words[i];
            if (i) out.push_back(',');
            out += "{\"text\":";
            jt::append_string(out, w.text);
            out += ",\"startMs\":";
            jt::append_number(out, w.start_ms);
            out += ",\"endMs\":";
            jt::append_number(out, w.end_ms);
            out.push_back('}');
        }
        out += "]}";
    }
    out += "],\"flags\":[";
    for (std::size_t k = 0; k < data.flags.size(); ++k) {
        if (k) out.push_back(',');
        jt::append_number(out, data.flags[k]);
    }
    out += "]}";
    return out;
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
