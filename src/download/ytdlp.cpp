/*
 * Turns pasted text into a video id, builds the fixed yt-dlp argument list, and reads yt-dlp's
 * output back: progress lines give a fraction, log lines a stage, and failure text a cause. The
 * progress template in ytdlp_args prints kProgressMarker and then three byte counts, and
 * progress_fraction parses exactly that shape, so the two must change together. The to_text and
 * log_name functions give each enum its event and log spelling.
 */
#include "download/ytdlp.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "download/library.h"
#include "host/paths.h"
#include "host/utf8.h"

namespace fs = std::filesystem;

namespace parlova::download {

std::string_view to_text(Stage stage) {
    switch (stage) {
        case Stage::Looking: return "looking";
        case Stage::Video: return "video";
        case Stage::Audio: return "audio";
        case Stage::Captions: return "captions";
        case Stage::Merging: return "merging";
    }
    // Reached only for a value outside the enumerators, which then reads as "looking".
    return "looking";
}

std::string_view to_text(Cause cause) {
    switch (cause) {
        case Cause::Network: return "network";
        case Cause::Unavailable: return "unavailable";
        // Other breaks out so that the one return below covers both it and any value outside the
        // enumerators.
        case Cause::Other: break;
    }
    return "other";
}

std::string_view log_name(Cause cause) {
    switch (cause) {
        case Cause::Network: return "Network";
        case Cause::Unavailable: return "Unavailable";
        case Cause::Other: break;
    }
    return "Other";
}

namespace {

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// A decimal floating-point number filling the whole piece, or none ("NA" among them).
std::optional<double> number(std::string_view piece) {
    // std::from_chars does not take a leading '+', so it is dropped here; a lone "+" becomes empty
    // and yields none.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // The whole piece must be consumed, so "12abc" yields none rather than 12.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> extract_video_id(std::string_view text) {
    const std::string short_link = std::string(kShortLinkHost) + "/";
    // The markers are tried in this order, and the first marker that is followed by a valid id
    // wins; an empty marker is skipped.
    const std::array<std::string_view, 6> markers = {"?v=", "&v=", short_link, "/shorts/", "/live/",
                                                     kPlayerPathMarker};
    for (std::string_view marker : markers) {
        if (marker.empty()) continue;
        // Every occurrence of a marker is tried, so one followed by a run of the wrong length does
        // not end the search for that marker.
        for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
            size_t start = at + marker.size();
            size_t end = start;
            while (end < text.size() && id_char(text[end])) ++end;
            // The run must be exactly 11 id characters: in "?v=" plus 11 of them plus "&t=5", the
            // '&' ends the run and the id is returned, while a run of 12 is rejected.
            if (end - start == 11) return std::string(text.substr(start, 11));
        }
    }
    // This is the fallback for a bare id pasted on its own, after trimming the white space around
    // it.
    std::string_view rest = host::utf8::trim(text);
    if (rest.size() == 11 && std::all_of(rest.begin(), rest.end(), id_char)) return std::string(rest);
    return std::nullopt;
}

std::vector<std::string> ytdlp_args(std::string_view watch_link, const fs::path& library,
                                    const fs::path& ffmpeg) {
    auto text = [](const fs::path& p) { return host::utf8::lossy(p.string()); };
    // The format chain tries, in order: separate avc1 video at most 720 high with m4a audio, then
    // a single avc1 file, then any codec split, then any single file, then the best file. The
    // video goes to library/<id>/<id>.<ext> and the info JSON to library/<id>/info. A missing
    // progress field prints as NA, which number() turns into none.
    return {
        "--no-playlist",
        "--newline",
        "--no-colors",
        "--encoding",
        "utf-8",
        "-f",
        "bv*[height<=720][vcodec^=avc1]+ba[ext=m4a]/b[height<=720][vcodec^=avc1]/bv*[height<=720]+ba/"
        "b[height<=720]/b",
        "--merge-output-format",
        "mp4",
        "--write-auto-subs",
        "--sub-langs",
        "en-orig",
        "--sub-format",
        "json3",
        "--write-info-json",
        "--retries",
        "10",
        "--fragment-retries",
        "10",
        "--socket-timeout",
        "30",
        "--progress-template",
        "download:" + std::string(kProgressMarker) +
            " %(progress.downloaded_bytes)s %(progress.total_bytes)s %(progress.total_bytes_estimate)s",
        "--ffmpeg-location",
        text(ffmpeg),
        "-o",
        text(library / "%(id)s" / "%(id)s.%(ext)s"),
        "-o",
        "infojson:" + text(library / "%(id)s" / "info"),
        "--",
        std::string(watch_link),
    };
}

fs::path ffmpeg_path() { return host::sidecar_path("ffmpeg"); }

std::optional<double> progress_fraction(std::string_view line) {
    if (!line.starts_with(kProgressMarker)) return std::nullopt;
    std::string_view rest = line.substr(kProgressMarker.size());
    std::array<std::optional<double>, 3> values;
    size_t taken = 0;
    size_t i = 0;
    // Reads up to three white-space-separated tokens; when the line ends early, the remaining
    // values stay none.
    while (taken < 3) {
        while (i < rest.size() && ascii_space(rest[i])) ++i;
        if (i == rest.size()) break;
        size_t start = i;
        while (i < rest.size() && !ascii_space(rest[i])) ++i;
        values[taken++] = number(rest.substr(start, i - start));
    }
    auto [downloaded, total, estimate] = values;
    if (!downloaded) return std::nullopt;
    // total is preferred over estimate: "MARKER 500 NA 2000" gives 500 / 2000 = 0.25.
    std::optional<double> divisor = total ? total : estimate;
    // Written as !(x > 0) so that a NaN divisor is refused along with zero and negative ones.
    if (!divisor || !(*divisor > 0)) return std::nullopt;
    // The clamp caps a download that outruns its estimate: 2500 / 2000 gives 1.0.
    double fraction = std::clamp(*downloaded / *divisor, 0.0, 1.0);
    // The clamp passes NaN through unchanged (for example infinity divided by infinity), so NaN is
    // caught here.
    if (std::isnan(fraction)) return std::nullopt;
    return fraction;
}

std::optional<Stage> stage_of_line(std::string_view line) {
    if (line.starts_with("[Merger]")) return Stage::Merging;
    if (line.starts_with("[info] Writing video subtitles")) return Stage::Captions;
    constexpr std::string_view destination = "[download] Destination: ";
    if (line.starts_with(destination)) {
        std::string_view path = line.substr(destination.size());
        auto dot = path.rfind('.');
        // The extension is what follows the last dot, lowercased; a path with no dot is compared
        // whole and so counts as Video. For example, "x.f140.m4a" gives Audio, "x.en-orig.json3"
        // gives Captions and "x.f136.mp4" gives Video.
        std::string ext = ascii_lowered(dot == std::string_view::npos ? path : path.substr(dot + 1));
        if (ext == "m4a" || ext == "mp3" || ext == "opus") return Stage::Audio;
        if (ext == "json3") return Stage::Captions;
        return Stage::Video;
    }
    return std::nullopt;
}

Cause classify_failure(std::string_view failure_text) {
    // The first needle found in table order decides, so order matters: "unable to download video:
    // video unavailable" hits "video unavailable" before "unable to download" and is classed as
    // Unavailable.
    static constexpr std::pair<std::string_view, Cause> kTests[] = {
        {"try again later", Cause::Network},
        {"rate-limit", Cause::Network},
        {"rate limit", Cause::Network},
        {"video unavailable", Cause::Unavailable},
        {"video is unavailable", Cause::Unavailable},
        {"private video", Cause::Unavailable},
        {"has been removed", Cause::Unavailable},
        {"confirm your age", Cause::Unavailable},
        {"inappropriate for some users", Cause::Unavailable},
        {"is not a valid url", Cause::Unavailable},
        {"unsupported url", Cause::Unavailable},
        {"members-only", Cause::Unavailable},
        {"this live event", Cause::Unavailable},
        {"not a bot", Cause::Network},
        {"http error 403", Cause::Network},
        {"http error 429", Cause::Network},
        {"timed out", Cause::Network},
        {"unable to download", Cause::Network},
        {"getaddrinfo", Cause::Network},
        {"connection", Cause::Network},
        {"ssl", Cause::Network},
        {"network", Cause::Network},
        {"proxy", Cause::Network},
    };
    // Only ASCII letters are lowered, so the lowercase needles match any case, while other bytes
    // are left as they are.
    const std::string text = ascii_lowered(failure_text);
    for (const auto& [needle, cause] : kTests)
        if (text.find(needle) != std::string::npos) return cause;
    return Cause::Other;
}

}  // namespace parlova::download
