#pragma once
// The conversation with yt-dlp: finding the video id in pasted text, the fixed argument list, and
// the rules that read its output lines (progress, stage) and its failure text (cause).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlova::download {

enum class Stage { Looking, Video, Audio, Captions, Merging };
enum class Cause { Network, Unavailable, Other };

std::string_view to_text(Stage stage);
std::string_view to_text(Cause cause);
// The cause as the log names it ("Network", "Unavailable", "Other").
std::string_view log_name(Cause cause);

// The marker that begins every progress line that the argument list asks yt-dlp for.
inline constexpr std::string_view kProgressMarker = "GLIMT_PROGRESS";

// The 11-character video id in a pasted text: after one of the link markers, else the whole trimmed
// text when it is exactly an id. None when there is none.
std::optional<std::string> extract_video_id(std::string_view text);

// yt-dlp's fixed argument list for one fetch. The watch link comes last, after "--", so no pasted text can
// become an option.
std::vector<std::string> ytdlp_args(std::string_view watch_link, const std::filesystem::path& library,
                                    const std::filesystem::path& ffmpeg);

// The ffmpeg shipped beside the program, which yt-dlp uses to merge video and audio.
std::filesystem::path ffmpeg_path();

// The share fetched that a progress line reports (0 to 1), or none for any other line.
std::optional<double> progress_fraction(std::string_view line);

// The stage that a log line announces, or none.
std::optional<Stage> stage_of_line(std::string_view line);

// The cause of a failure, from the texts that yt-dlp and the system use for it.
Cause classify_failure(std::string_view failure_text);

}  // namespace parlova::download
