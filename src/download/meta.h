#pragma once
// `Meta`, the record of a video folder's meta.json, written once a fetch has succeeded and read by
// the shelf listing.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace parlova::download {

struct Meta {
    std::string id;
    std::string title;
    std::string channel;
    double duration = 0;  // seconds
    std::string url;
};

// meta.json's exact text: two-space pretty form, non-ASCII written as is, no final line break.
std::string meta_text(const Meta& meta);

// Reads meta.json's text strictly: one object and nothing but white space after it, `id` and
// `title` present as strings, the optional members of their own types, no key given twice.
// None when the text does not qualify.
std::optional<Meta> parse_meta(std::string_view text);

// Builds meta.json in the video folder from yt-dlp's info.info.json (its defaults when that is
// missing or broken), then deletes info.info.json. meta.json is written under a temporary name and
// renamed, so the shelf never sees half a file. The error is the system's message.
std::expected<void, std::string> write_meta(const std::filesystem::path& folder, std::string_view id);

}  // namespace parlova::download
