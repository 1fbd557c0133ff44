#include "captions/text.h"

#include <cstdint>
#include <cstring>

#include "host/json.h"

#ifdef PARLOVA_WITH_SIMDJSON
#include <simdjson.h>
#endif

namespace parlova::captions::text {

namespace {

// Decodes the code point that starts at s[i] (s is valid UTF-8) and advances i past it.
char32_t decode_at(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    char32_t c = b0 & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

}  // namespace

std::expected<std::string, host::ReadError> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto out = host::read_file(path, max_bytes);
    if (out && !is_valid_utf8(*out))
        return std::unexpected(host::ReadError{host::ReadError::Kind::Failed, "stream did not contain valid UTF-8"});
    return out;
}

bool is_valid_utf8(std::string_view s) {
#ifdef PARLOVA_WITH_SIMDJSON
    return simdjson::validate_utf8(s.data(), s.size());
#else
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Fast path over plain ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
        if (b >= 0xC2 && b <= 0xDF) {
            if (!cont(1)) return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (!cont(1) || !cont(2)) return false;
            const unsigned char b1 = p[i + 1];
            if (b == 0xE0 && b1 < 0xA0) return false;  // overlong
            if (b == 0xED && b1 > 0x9F) return false;  // surrogate
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return false;
            const unsigned char b1 = p[i + 1];
            if (b == 0xF0 && b1 < 0x90) return false;  // overlong
            if (b == 0xF4 && b1 > 0x8F) return false;  // past U+10FFFF
            i += 4;
        } else {
            return false;
        }
    }
    return true;
#endif
}

bool is_white_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_white_space(decode_at(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t at = start;
        if (!is_white_space(decode_at(s, at))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, token = std::string_view::npos;
    while (i < s.size()) {
        const std::size_t at = i;
        if (is_white_space(decode_at(s, i))) {
            if (token != std::string_view::npos) out.push_back(s.substr(token, at - token));
            token = std::string_view::npos;
        } else if (token == std::string_view::npos) {
            token = at;
        }
    }
    if (token != std::string_view::npos) out.push_back(s.substr(token));
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The longest prefix of the rest that is one well-formed character, else one replacement
        // character for the ill-formed byte.
        std::size_t len = 0;
        for (std::size_t k = 1; k <= 4 && i + k <= bytes.size(); ++k) {
            if (is_valid_utf8(bytes.substr(i, k))) {
                len = k;
                break;
            }
        }
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string json_error_text(std::string_view what) { return host::json_error_text(what); }

}  // namespace parlova::captions::text
