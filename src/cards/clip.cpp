#include "cards/clip.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "download/library.h"
#include "host/child_process.h"
#include "host/paths.h"
#include "host/utf8.h"
#include "host/try.h"

namespace fs = std::filesystem;

namespace parlova::cards {

namespace {

// A path as ffmpeg receives it: UTF-8, with bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& p) {
#ifdef _WIN32
    const std::u8string text = p.u8string();  // from the system's UTF-16 (a lone surrogate becomes U+FFFD)
    return host::utf8::lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
#else
    return host::utf8::lossy(p.native());
#endif
}

std::string exit_code_text(const std::optional<int>& code) {
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

// Runs ffmpeg to its end; the failure text is the facility's, or the exit code with ffmpeg's output.
std::expected<void, std::string> run_ffmpeg(const std::vector<std::string>& args) {
    host::SpawnOptions options;
    options.args = args;
    // An ffmpeg left running by a crash would hold the clip half-written; it ends with the program.
    host::Child child = TRY(download::spawn_bound(host::sidecar_path("ffmpeg"), options));

    std::string collected;
    std::optional<int> exit_code;
    while (auto event = child.next()) {
        if (event->kind == host::ChildEvent::Kind::Terminated) {
            exit_code = event->exit_code;
            break;
        }
        // Lines arrive without their breaks; keep them apart in the collected text.
        collected += event->line;
        collected += '\n';
    }
    if (exit_code == 0) return {};
    return std::unexpected(
        fmt::format("ffmpeg exited with {}: {}", exit_code_text(exit_code), host::utf8::trim(collected)));
}

}  // namespace

ClipTimes clip_times(std::int64_t span_start_ms, std::int64_t span_end_ms) {
    ClipTimes t;
    t.start_ms = span_start_ms >= kClipMarginMs ? span_start_ms - kClipMarginMs : 0;
    t.length_ms = std::max(span_end_ms, span_start_ms) - t.start_ms + kClipMarginMs;
    return t;
}

std::string seconds_text(std::int64_t ms) { return fmt::format("{}.{:03}", ms / 1000, ms % 1000); }

std::vector<std::string> ffmpeg_args(const ClipTimes& times, const fs::path& video, const fs::path& part_path) {
    return {
        "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
        "-ss", seconds_text(times.start_ms),
        "-i", path_text(video),
        "-t", seconds_text(times.length_ms),
        "-vn", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "4",
        path_text(part_path),
    };
}

std::expected<fs::path, std::string> cut_clip(const fs::path& folder, std::uint64_t line,
                                              const captions::SentenceSpan& span, const fs::path& video) {
    std::error_code ec;
    const fs::path clips = folder / "clips";
    fs::create_directories(clips, ec);
    if (ec) return std::unexpected(ec.message());

    const fs::path final_path = clips / fmt::format("{}.mp3", line);
    // A clip of zero bytes is what an interrupted earlier write may leave: cut it again.
    auto size = fs::file_size(final_path, ec);
    if (!ec && size > 0) return final_path;

    const fs::path part_path = clips / fmt::format("{}.part.mp3", line);
    auto times = clip_times(span.start_ms, span.end_ms);
    if (auto ran = run_ffmpeg(ffmpeg_args(times, video, part_path)); !ran)
        return std::unexpected(fmt::format("couldn't cut the audio: {}", ran.error()));

    fs::rename(part_path, final_path, ec);
    if (ec) return std::unexpected(ec.message());
    return final_path;
}

std::size_t remove_partial_clips(const fs::path& folder, fs::file_time_type before) {
    constexpr std::string_view kPart = ".part.mp3";
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder / "clips", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kPart) || name.size() == kPart.size()) continue;
        const std::string_view line(name.data(), name.size() - kPart.size());
        if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::error_code step;
        if (!it->is_regular_file(step) || it->is_symlink(step)) continue;
        const auto written = it->last_write_time(step);
        if (step || written >= before) continue;
        if (fs::remove(it->path(), step)) ++removed;
    }
    return removed;
}

}  // namespace parlova::cards
