#pragma once
// Audio clips of picked sentences, cut from the video file with ffmpeg into the video folder's
// "clips" folder. A clip belongs to a line, so every later pick of that line reuses it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "captions/sentence.h"

namespace parlova::cards {

// Silence kept before and after the sentence so the first and last words are not clipped.
inline constexpr std::int64_t kClipMarginMs = 250;

struct ClipTimes {
    std::int64_t start_ms = 0;   // never before the video's start
    std::int64_t length_ms = 0;
};

// The clip of a span: from 250 ms before its start (or 0) to 250 ms after its end.
ClipTimes clip_times(std::int64_t span_start_ms, std::int64_t span_end_ms);

// Milliseconds as ffmpeg reads seconds: whole seconds, a point and three digits (12095 -> "12.095").
std::string seconds_text(std::int64_t ms);

// The 19 ffmpeg arguments that cut a mono MP3 of the clip into part_path; the start comes before
// "-i" so ffmpeg seeks in the input instead of decoding up to it.
std::vector<std::string> ffmpeg_args(const ClipTimes& times, const std::filesystem::path& video,
                                     const std::filesystem::path& part_path);

// The finished clip of line `line` in the video folder: an existing non-empty clip is reused,
// otherwise ffmpeg cuts it under a ".part.mp3" name that is renamed into place. Failures are the
// system's error text, or "couldn't cut the audio: {}" for the ffmpeg run.
std::expected<std::filesystem::path, std::string> cut_clip(const std::filesystem::path& folder,
                                                           std::uint64_t line,
                                                           const captions::SentenceSpan& span,
                                                           const std::filesystem::path& video);

// Removes the partial clips ("{line}.part.mp3", line in decimal) from the video folder's "clips"
// that were last written before `before`, as a cut that ended without its rename (a kill) leaves
// them; a cut at work since then is left alone, and so is every other name. The number removed.
std::size_t remove_partial_clips(const std::filesystem::path& folder, std::filesystem::file_time_type before);

}  // namespace parlova::cards
