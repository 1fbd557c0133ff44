#pragma once
// Opens a file or folder with the desktop's default application.
#include <expected>
#include <filesystem>
#include <string>

namespace parlova::host {

// Hands the path to the system's default handler; the error is the system's own description.
std::expected<void, std::string> open_path(const std::filesystem::path& p);

}  // namespace parlova::host
