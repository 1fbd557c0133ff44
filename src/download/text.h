#pragma once
// Text helpers of the download module: UTF-8 checks and repair, and Unicode white-space trimming.
#include <string>
#include <string_view>

namespace parlova::download {

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text without Unicode white space at its start and end (the text must be UTF-8).
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace parlova::download
