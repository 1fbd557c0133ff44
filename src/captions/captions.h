#pragma once
// The caption reader, the per-video caption cache and the flags file of one video folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "captions/caption.h"
#include "captions/state.h"

namespace parlova::captions {

// A video's parsed lines as the cache shares them: never changed once built.
using SharedLines = std::shared_ptr<const std::vector<CaptionLine>>;

// Flagged line indexes, ascending and without duplicates.
using Flags = std::vector<std::uint64_t>;

// The caption lines of a video folder, read afresh from its json3 file on every call (no cache).
// `folder` is the video's folder and `id` its validated video id. An empty list is a valid answer;
// failures are the fixed texts ("this video has no captions", "captions have no events", ...).
std::expected<std::vector<CaptionLine>, std::string> load_captions(const std::filesystem::path& folder,
                                                                   std::string_view id);

// The caption lines of json3 text, by the same rules: the text ends at a NUL byte and may open with
// a byte order mark. Failures: "captions are not valid json3: {reason}" (the reason is the JSON
// reader's own wording), "captions have no events".
std::expected<std::vector<CaptionLine>, std::string> parse_json3(std::string_view text);

// The video's lines from the cache, loaded on a miss. The lock is held only for the look-up and the
// insert, never while the file is read; failed loads are not cached, and the later insert wins.
std::expected<SharedLines, std::string> parsed_captions(Parsed& cache, const std::filesystem::path& folder,
                                                        std::string_view id);

// Forgets the video's lines, so the next `parsed_captions` reads its caption file again: called when
// a download of the id has put new files in its folder.
void forget_captions(Parsed& cache, std::string_view id);

// The folder's flags.json read leniently (any order, duplicates, white space) but strictly typed;
// a missing file is no flags. Errors: "could not read flags: {}", "flags.json is damaged: {}".
std::expected<Flags, std::string> read_flags(const std::filesystem::path& folder);

// Writes the list, in the order given, as compact "[1,5,12]" under a temporary name in the same
// folder and renames it over flags.json, so readers never see half a file. Error:
// "could not save flags: {}".
std::expected<void, std::string> write_flags(const std::filesystem::path& folder,
                                             std::span<const std::uint64_t> flags);

// Removes the temporary files that a writer of the folder's flags.json left when it was killed;
// those of a writer at work are left alone. The number removed.
std::size_t remove_flag_leftovers(const std::filesystem::path& folder);

// Reads, adds the index (a no-op if present) and rewrites the file; returns the new flags. A file
// that cannot be read is never overwritten.
std::expected<Flags, std::string> add_flag(const std::filesystem::path& folder, std::uint64_t line);

// Which line a key press at `at_ms` means: the last line starting at or before it, or the line
// before that when the press came within 999 ms of that start and less than 1000 ms after the
// previous line's end. None when no line has started yet.
std::optional<std::uint64_t> line_at(std::span<const CaptionLine> lines, std::uint64_t at_ms);

// The answer of `watch`: the video file's full path, every line, and the flags below the number of
// lines (flags past the end stay in the file but are left out here).
struct WatchData {
    std::string video;
    SharedLines lines;
    Flags flags;
};

// Keys in order: video, lines, flags. The lines are copied out of the shared list.
Json to_json(const WatchData& data);

// The same answer as compact JSON text, written straight from the shared lines: the text the
// document above dumps to, without building it.
std::string to_json_text(const WatchData& data);

// Everything the watch page needs to open a video: its folder from the id ("not a video id"), its
// file ("the video file is missing"), its lines from `cache` and its flags. Reads files; run it off
// the command thread.
std::expected<WatchData, std::string> watch_data(Parsed& cache, std::string_view id);

}  // namespace parlova::captions
