#pragma once
// Whole-file reading for the library's small files and caption files.
#include <filesystem>
#include <optional>
#include <string>

namespace parlova::download {

// The file's bytes, read in one go; none when it cannot be opened or read (a folder included).
std::optional<std::string> read_file(const std::filesystem::path& p);

}  // namespace parlova::download
