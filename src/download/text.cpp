#include "download/text.h"

#include <cstdint>
#include <cstring>

#ifdef PARLOVA_WITH_SIMDJSON
#include <simdjson.h>
#endif

namespace parlova::download {

namespace {

// What a lead byte promises: the sequence length and the range of the second byte; length 0 for a
// byte that cannot start a sequence of two or more.
struct Lead {
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c == 0xE0) return {3, 0xA0};
    if (c >= 0xE1 && c <= 0xEC) return {3};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xEE && c <= 0xEF) return {3};
    if (c == 0xF0) return {4, 0x90};
    if (c >= 0xF1 && c <= 0xF3) return {4};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// Length of the well-formed sequence starting at i, or 0 when it is ill-formed.
size_t sequence_length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (b(i) < 0x80) return 1;
    auto [len, lo, hi] = lead_of(b(i));
    if (len == 0 || i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return len;
}

// The longest prefix of an ill-formed sequence that a decoder replaces as one unit (at least 1).
size_t maximal_bad_prefix(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    auto [len, lo, hi] = lead_of(b(i));
    if (len == 0) return 1;
    size_t k = 1;
    if (i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi) {
        ++k;
        while (k < len && i + k < s.size() && b(i + k) >= 0x80 && b(i + k) <= 0xBF) ++k;
    }
    return k;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

char32_t decode(std::string_view s, size_t i, size_t len) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (len == 1) return b(i);
    char32_t c = b(i) & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (b(i + k) & 0x3F);
    return c;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
#ifdef PARLOVA_WITH_SIMDJSON
    return simdjson::validate_utf8(bytes.data(), bytes.size());
#else
    for (size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, the bulk of caption files, eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == bytes.size()) break;
        size_t len = sequence_length(bytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
#endif
}

std::string lossy_utf8(std::string_view bytes) {
    if (valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (size_t i = 0; i < bytes.size();) {
        size_t len = sequence_length(bytes, i);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += maximal_bad_prefix(bytes, i);
        }
    }
    return out;
}

std::string_view trim_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last character.
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        size_t len = sequence_length(text, start);
        if (len != end - start || !is_space(decode(text, start, len))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len = sequence_length(text, begin);
        if (len == 0 || !is_space(decode(text, begin, len))) break;
        begin += len;
    }
    return trim_end(text.substr(begin));
}

}  // namespace parlova::download
