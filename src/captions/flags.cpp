// flags.json: the flagged line indexes of one video, and which line a key press means.
#include <algorithm>
#include <fmt/format.h>
#include <system_error>

#include "captions/captions.h"
#include "captions/text.h"
#include "download/library.h"
#include "host/files.h"
#include "host/json.h"

namespace parlova::captions {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFlagsFile = "flags.json";

// A short name for a value that is not a flag: arrays and objects by their kind only, other values
// as they are written, cut short (a string may be of any length).
std::string describe(const Json& v) {
    if (v.is_array()) return "an array";
    if (v.is_object()) return "an object";
    std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > 40) text = host::json_error_text(text.substr(0, 40)) + "…";
    return text;
}

}  // namespace

std::expected<Flags, std::string> read_flags(const fs::path& folder) {
    auto content = text::read_utf8_file(folder / kFlagsFile, download::kMaxFlagsFileBytes);
    if (!content) {
        if (content.error().kind == host::ReadError::Kind::Missing) return Flags{};
        return std::unexpected(fmt::format("could not read flags: {}", content.error().message));
    }
    auto doc = host::parse_outside_json(*content);
    if (!doc) return std::unexpected(fmt::format("flags.json is damaged: {}", doc.error()));
    if (!doc->is_array())
        return std::unexpected(fmt::format("flags.json is damaged: expected an array, found {}", doc->type_name()));
    Flags flags;
    flags.reserve(doc->size());
    for (std::size_t i = 0; i < doc->size(); ++i) {
        const Json& v = (*doc)[i];
        if (!v.is_number_unsigned()) {
            return std::unexpected(fmt::format(
                "flags.json is damaged: element {} is {}, expected a non-negative integer", i, describe(v)));
        }
        flags.push_back(v.get<std::uint64_t>());
    }
    std::sort(flags.begin(), flags.end());
    flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
    return flags;
}

std::expected<void, std::string> write_flags(const fs::path& folder, std::span<const std::uint64_t> flags) {
    // Only into a video folder that is there, and is itself a folder of the library rather than a
    // link to somewhere else: a flag never creates a folder or writes outside the library.
    std::error_code ec;
    const auto st = fs::symlink_status(folder, ec);
    if (ec || !fs::exists(st))
        return std::unexpected(fmt::format("could not save flags: {}", std::make_error_code(std::errc::no_such_file_or_directory).message()));
    if (!fs::is_directory(st)) return std::unexpected(std::string("could not save flags: not a video folder"));

    std::string body = "[";
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i) body.push_back(',');
        body += fmt::format("{}", flags[i]);
    }
    body.push_back(']');
    if (auto written = host::write_file_whole(folder / kFlagsFile, body); !written)
        return std::unexpected(fmt::format("could not save flags: {}", written.error()));
    return {};
}

std::expected<Flags, std::string> add_flag(const fs::path& folder, std::uint64_t line) {
    auto flags = read_flags(folder);
    if (!flags) return flags;
    auto at = std::lower_bound(flags->begin(), flags->end(), line);
    if (at == flags->end() || *at != line) flags->insert(at, line);
    if (auto written = write_flags(folder, *flags); !written) return std::unexpected(written.error());
    return flags;
}

std::optional<std::uint64_t> line_at(std::span<const CaptionLine> lines, std::uint64_t at_ms) {
    const auto p = static_cast<std::uint64_t>(
        std::partition_point(lines.begin(), lines.end(), [&](const CaptionLine& l) { return l.start_ms <= at_ms; }) -
        lines.begin());
    if (p == 0) return std::nullopt;
    std::uint64_t i = p - 1;
    if (i > 0) {
        const std::uint64_t since_start = at_ms - lines[i].start_ms;
        const std::uint64_t prev_end = lines[i - 1].end_ms;
        const std::uint64_t since_prev_end = at_ms > prev_end ? at_ms - prev_end : 0;
        if (since_start <= 999 && since_prev_end < 1000) --i;
    }
    return i;
}

std::size_t remove_flag_leftovers(const fs::path& folder) {
    return host::remove_stale_temporaries(folder, "flags.json");
}

}  // namespace parlova::captions
