/*
 * Writes and reads a video folder's meta.json. write_meta turns yt-dlp's info.info.json into a
 * Meta carrying the video's watch link, writes it in meta_text's form, and then deletes the info
 * file. parse_meta reads the file back strictly and gives none for anything short of one object of
 * the expected shape, and the shelf listing skips the folder in that case.
 */
#include "download/meta.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "download/library.h"
#include "host/files.h"
#include "host/json.h"

namespace fs = std::filesystem;

namespace parlova::download {

// dump(2, ' ', false, ...) indents by two spaces and leaves non-ASCII unescaped. The replace
// handler writes U+FFFD for invalid UTF-8 instead of throwing.
std::string meta_text(const Meta& meta) {
    Json j;
    j["id"] = meta.id;
    j["title"] = meta.title;
    j["channel"] = meta.channel;
    j["duration"] = meta.duration;
    j["url"] = meta.url;
    // Text that is not UTF-8 (a broken info file) is repaired rather than refused.
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Meta> parse_meta(std::string_view text) {
    // Keys of the top-level object, to refuse a key given twice.
    std::set<std::string> seen;
    bool duplicate = false;
    // The callback sees every key, but only depth-1 keys are counted, so a key repeated inside a
    // nested object is allowed. Returning true keeps every value.
    auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
            if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    // The nesting depth is checked on the raw text before anything is parsed.
    if (!host::json_depth_within(text)) return std::nullopt;
    // A lone surrogate escape in a title is read as U+FFFD rather than hiding the video.
    const auto mended = host::mended_lone_surrogates(text);
    if (mended) text = *mended;
    // With exceptions off, malformed text, including anything but white space after the object,
    // comes back as a discarded value instead of a throw.
    Json j = Json::parse(text.begin(), text.end(), watch, false);
    if (j.is_discarded() || duplicate || !j.is_object()) return std::nullopt;
    Meta m;
    auto id = j.find("id");
    auto title = j.find("title");
    // id and title are required strings. channel, duration and url may be absent and then keep
    // their defaults, but any of them present with the wrong type refuses the whole record.
    // duration accepts any JSON number, integer or floating.
    if (id == j.end() || !id->is_string() || title == j.end() || !title->is_string()) return std::nullopt;
    m.id = id->get<std::string>();
    m.title = title->get<std::string>();
    if (auto it = j.find("channel"); it != j.end()) {
        if (!it->is_string()) return std::nullopt;
        m.channel = it->get<std::string>();
    }
    if (auto it = j.find("duration"); it != j.end()) {
        if (!it->is_number()) return std::nullopt;
        m.duration = it->get<double>();
    }
    if (auto it = j.find("url"); it != j.end()) {
        if (!it->is_string()) return std::nullopt;
        m.url = it->get<std::string>();
    }
    return m;
}

std::expected<void, std::string> write_meta(const fs::path& folder, std::string_view id) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());

    const fs::path info_path = folder / "info.info.json";
    Json info;
    // An unreadable, oversized or unparseable info file leaves info null. Then only id and url are
    // set, and the other fields keep Meta's defaults.
    if (auto text = host::read_file(info_path, kMaxInfoFileBytes)) info = host::parse_outside_json(*text).value_or(Json());
    Meta m;
    m.id = std::string(id);
    if (info.is_object()) {
        if (auto it = info.find("title"); it != info.end() && it->is_string()) m.title = it->get<std::string>();
        if (auto it = info.find("channel"); it != info.end() && it->is_string())
            m.channel = it->get<std::string>();
        if (auto it = info.find("duration"); it != info.end() && it->is_number())
            m.duration = it->get<double>();
    }
    // url is always rebuilt from the id and never taken from the info file.
    m.url = watch_link(id);

    // meta.json is written before info.info.json is removed, so a failed write leaves the info
    // file in place.
    if (auto w = host::write_file_whole(folder / "meta.json", meta_text(m)); !w) return w;

    fs::remove(info_path, ec);  // no error when it is not there
    // A failed removal is reported as an error even though meta.json is already written.
    if (ec) return std::unexpected(ec.message());
    return {};
}

}  // namespace parlova::download
