#pragma once
// Text helpers of the caption module: whole-file reads that insist on UTF-8, and Unicode white space.
#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlova::captions::text {

// Why a whole-file read failed: the system's error (errno value, 0 when the text was not UTF-8)
// and its description.
struct ReadError {
    int code = 0;
    std::string message;
};

// The file's whole content, checked to be UTF-8.
std::expected<std::string, ReadError> read_utf8_file(const std::filesystem::path& path);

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

// The JSON reader's message without its internal "[json.exception...] " tag.
std::string json_error_text(std::string_view what);

}  // namespace parlova::captions::text
