#pragma once
// Text helpers of the caption module: whole-file reads that insist on UTF-8, and the JSON reader's
// messages. UTF-8 itself and white space are host/utf8.h's.
#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlova::captions::text {

// Why a whole-file read failed: the system's error (errno value, 0 when the text was not UTF-8)
// and its description.
struct ReadError {
    int code = 0;
    std::string message;
};

// The file's whole content, checked to be UTF-8.
std::expected<std::string, ReadError> read_utf8_file(const std::filesystem::path& path);

// The JSON reader's message without its internal "[json.exception...] " tag.
std::string json_error_text(std::string_view what);

}  // namespace parlova::captions::text
