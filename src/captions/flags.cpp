// flags.json: the flagged line indexes of one video, and which line a key press means.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <fmt/format.h>
#include <memory>
#include <random>
#include <system_error>

#include "captions/captions.h"
#include "captions/text.h"

namespace parlova::captions {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFlagsFile = "flags.json";

std::string errno_text(int e) { return std::generic_category().message(e ? e : EIO); }

// A name in the same folder that no other writer picks, so the rename is the only visible step.
fs::path temporary_name(const fs::path& folder) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return folder / fmt::format(".flags.json.{:016x}{:x}.tmp", rng(), counter.fetch_add(1));
}

}  // namespace

std::expected<Flags, std::string> read_flags(const fs::path& folder) {
    auto content = text::read_utf8_file(folder / kFlagsFile);
    if (!content) {
        if (content.error().code == ENOENT) return Flags{};
        return std::unexpected(fmt::format("could not read flags: {}", content.error().message));
    }
    Json doc;
    try {
        doc = Json::parse(*content);
    } catch (const Json::exception& e) {
        return std::unexpected(fmt::format("flags.json is damaged: {}", text::json_error_text(e.what())));
    }
    if (!doc.is_array())
        return std::unexpected(fmt::format("flags.json is damaged: expected an array, found {}", doc.type_name()));
    Flags flags;
    flags.reserve(doc.size());
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const Json& v = doc[i];
        if (!v.is_number_unsigned()) {
            return std::unexpected(fmt::format(
                "flags.json is damaged: element {} is {}, expected a non-negative integer", i, v.dump()));
        }
        flags.push_back(v.get<std::uint64_t>());
    }
    std::sort(flags.begin(), flags.end());
    flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
    return flags;
}

std::expected<void, std::string> write_flags(const fs::path& folder, std::span<const std::uint64_t> flags) {
    std::string body = "[";
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i) body.push_back(',');
        body += fmt::format("{}", flags[i]);
    }
    body.push_back(']');

    const fs::path tmp = temporary_name(folder);
    auto fail = [&](int e) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return std::unexpected(fmt::format("could not save flags: {}", errno_text(e)));
    };
    {
        errno = 0;
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return fail(errno);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.flush();
        if (!out) return fail(errno);
        out.close();
        if (!out) return fail(errno);
    }
    std::error_code ec;
    fs::rename(tmp, folder / kFlagsFile, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return std::unexpected(fmt::format("could not save flags: {}", ec.message()));
    }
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

}  // namespace parlova::captions
