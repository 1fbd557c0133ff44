#pragma once
// Whole-file reads, writes and appends in the system's own forms, so that files which must survive
// are never seen half-written and lines appended at the same moment never mix.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace parlova::host {

// The file's bytes, read in one go; none when it cannot be opened or read (a folder included).
std::optional<std::string> read_file(const std::filesystem::path& p);

// Writes the file whole: a temporary name in the same folder, flushed, then moved over the target.
// On failure the target is untouched and the temporary file is gone; the error is the system's text.
std::expected<void, std::string> write_file_whole(const std::filesystem::path& target, std::string_view data);

// Appends data with one write to the file opened for appending (created when missing).
std::expected<void, std::string> append_to_file(const std::filesystem::path& file, std::string_view data);

}  // namespace parlova::host
