#include "host/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

#ifdef PARLOVA_WITH_SIMDJSON
#include <simdjson.h>
#endif

namespace parlova::host::utf8 {

namespace {

// What a lead byte promises: the sequence length and the range of the second byte; length 0 for a
// byte that cannot start a sequence of two or more.
struct Lead {
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
};

constexpr Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c == 0xE0) return {3, 0xA0};        // below: overlong
    if (c >= 0xE1 && c <= 0xEC) return {3};
    if (c == 0xED) return {3, 0x80, 0x9F};  // above: surrogates
    if (c >= 0xEE && c <= 0xEF) return {3};
    if (c == 0xF0) return {4, 0x90};        // below: overlong
    if (c >= 0xF1 && c <= 0xF3) return {4};
    if (c == 0xF4) return {4, 0x80, 0x8F};  // above: past U+10FFFF
    return {};
}

constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The longest prefix of an ill-formed sequence that is replaced as one unit (at least 1 byte).
std::size_t maximal_bad_prefix(std::string_view s, std::size_t i) {
    const auto [len, lo, hi] = lead_of(byte_at(s, i));
    if (len == 0) return 1;
    std::size_t k = 1;
    if (i + k < s.size() && byte_at(s, i + k) >= lo && byte_at(s, i + k) <= hi) {
        ++k;
        while (k < len && i + k < s.size() && is_continuation(byte_at(s, i + k))) ++k;
    }
    return k;
}

// The code point of the well-formed sequence of `len` bytes at s[i].
char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
    if (len == 1) return byte_at(s, i);
    char32_t c = byte_at(s, i) & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte_at(s, i + k) & 0x3F);
    return c;
}

// Where the character that ends at `end` starts, and whether it is white space; ill-formed tails
// are not.
bool white_space_before(std::string_view s, std::size_t end, std::size_t& start) {
    start = char_start_before(s, end);
    const std::size_t len = sequence_length(s, start);
    return len == end - start && is_white_space(decode(s, start, len));
}

}  // namespace

std::size_t sequence_length(std::string_view s, std::size_t i) {
    const unsigned char b0 = byte_at(s, i);
    if (b0 < 0x80) return 1;
    const auto [len, lo, hi] = lead_of(b0);
    if (len == 0 || i + len > s.size()) return 0;
    if (byte_at(s, i + 1) < lo || byte_at(s, i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (!is_continuation(byte_at(s, i + k))) return 0;
    return len;
}

bool is_valid(std::string_view bytes) {
#ifdef PARLOVA_WITH_SIMDJSON
    // The vectorised validator, where the build has it; the loop below is the same rule.
    return simdjson::validate_utf8(bytes.data(), bytes.size());
#else
    return is_valid_scalar(bytes);
#endif
}

bool is_valid_scalar(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        // Runs of ASCII, the bulk of caption files and logs, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == n) break;
        const std::size_t len = sequence_length(bytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

char32_t next(std::string_view s, std::size_t& pos) {
    const unsigned char b0 = byte_at(s, pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    if (const std::size_t len = sequence_length(s, pos)) {
        const char32_t c = decode(s, pos, len);
        pos += len;
        return c;
    }
    pos += maximal_bad_prefix(s, pos);
    return kReplacement;
}

std::size_t char_start_before(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && is_continuation(byte_at(s, start)) && end - start < 4) --start;
    return start;
}

CodePoint code_point_before(std::string_view s, std::size_t end) {
    CodePoint cp{0, char_start_before(s, end), 0};
    std::size_t after = cp.begin;
    cp.value = next(s, after);
    if (after != end) cp = CodePoint{kReplacement, end - 1, end};
    cp.end = end;
    return cp;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lossy(std::string_view bytes) {
    if (is_valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t len = sequence_length(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += maximal_bad_prefix(bytes, i);
        }
    }
    return out;
}

std::size_t char_count(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < s.size(); ++count) next(s, pos);
    return count;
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

std::size_t detail::wide_white_space_at(std::string_view s, std::size_t i) {
    const std::size_t len = sequence_length(s, i);
    return len != 0 && is_white_space(decode(s, i, len)) ? len : 0;
}

std::size_t detail::wide_white_space_before(std::string_view s, std::size_t end) {
    std::size_t start;
    return white_space_before(s, end, start) ? start : end;
}

std::size_t white_space_end(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const std::size_t n = white_space_at(s, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

std::size_t piece_end(std::string_view s, std::size_t i) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    while (i < n) {
        if (n - i >= 8) {
            // Eight bytes at a time up to the first that is below 0x21 or from 0x80 up, the only
            // ones that may start white space. A byte below 0x21 borrows in the subtraction, which
            // can flag bytes after it but never one before.
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            const std::uint64_t maybe = (((word - 0x2121212121212121ULL) & ~word) | word) & 0x8080808080808080ULL;
            if (maybe == 0) {
                i += 8;
                continue;
            }
            i += static_cast<std::size_t>(std::countr_zero(maybe)) / 8;
        }
        const auto kind = detail::kWhiteSpaceLead[bytes[i]];
        if (kind == detail::kAscii || (kind == detail::kMaybe && detail::wide_white_space_at(s, i) != 0)) break;
        ++i;
    }
    return i;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    split_white_space(s, out);
    return out;
}

void split_white_space(std::string_view s, std::vector<std::string_view>& out) {
    out.clear();
    for_each_piece(s, [&](std::string_view piece) { out.push_back(piece); });
}

}  // namespace parlova::host::utf8
