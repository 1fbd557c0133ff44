#pragma once
// Text helpers of the caption module: whole-file reads that insist on UTF-8, and Unicode white space.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"

namespace parlova::captions::text {

// The regular file's whole content, at most max_bytes, checked to be UTF-8 (text that is not is a
// Failed read). The failures are those of host::read_file.
std::expected<std::string, host::ReadError> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without Unicode white space at either end (the input is valid UTF-8).
std::string_view trim(std::string_view s);

// The pieces between runs of Unicode white space; never an empty piece.
std::vector<std::string_view> split_white_space(std::string_view s);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD (paths may hold any bytes).
std::string lossy_utf8(std::string_view bytes);

// The JSON reader's message without its internal "[json.exception...] " tag, cut short.
std::string json_error_text(std::string_view what);

}  // namespace parlova::captions::text
