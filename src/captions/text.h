#pragma once
// Text helpers of the caption module: whole-file reads that insist on UTF-8, and the JSON reader's
// messages. UTF-8 itself and white space are host/utf8.h's.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/files.h"

namespace parlova::captions::text {

// The regular file's whole content, at most max_bytes, checked to be UTF-8 (text that is not is a
// Failed read). The failures are those of host::read_file.
std::expected<std::string, host::ReadError> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The JSON reader's message without its internal "[json.exception...] " tag, cut short.
std::string json_error_text(std::string_view what);

}  // namespace parlova::captions::text
