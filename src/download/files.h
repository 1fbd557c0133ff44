#pragma once
// Whole-file reading for the library's small files and caption files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace parlova::download {

// The regular file's bytes, read in one go; none when it cannot be read, is not a regular file or
// holds more than max_bytes.
std::optional<std::string> read_file(const std::filesystem::path& p, std::uint64_t max_bytes);

}  // namespace parlova::download
