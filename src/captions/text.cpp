/*
 * Reads a whole file through host::read_file and turns a successful read that is not valid UTF-8
 * into a Failed read; JSON error text is handed to the host helper unchanged.
 */
#include "captions/text.h"

#include "host/json.h"
#include "host/utf8.h"

namespace parlova::captions::text {

std::expected<std::string, host::ReadError> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto out = host::read_file(path, max_bytes);
    // Failed reads pass through as they are; only the bytes of a successful read are checked.
    if (out && !host::utf8::is_valid(*out))
        return std::unexpected(host::ReadError{host::ReadError::Kind::Failed, "stream did not contain valid UTF-8"});
    return out;
}

std::string json_error_text(std::string_view what) { return host::json_error_text(what); }

}  // namespace parlova::captions::text
