#pragma once
// Writing compact JSON text straight into a string, for answers too large to build as a document
// first. The output is byte for byte what the JSON library's compact dump writes for the same
// values: `"` and `\` escaped, \b \f \n \r \t in their short forms, the other control characters
// as \u00XX (lower-case hex), everything else (DEL, non-ASCII) as it stands.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/copy.h"

namespace parlova::host::json_text {

// The most bytes a JSON string of a text of n bytes takes: its quotes and every byte as \u00XX.
inline constexpr std::size_t max_string_size(std::size_t n) { return 2 + 6 * n; }

// The most bytes a number takes.
inline constexpr std::size_t kMaxNumberSize = 20;

namespace detail {

// The escape of each byte: 0 for none, else the letter of its short form, or 'u' for \u00XX.
inline constexpr auto kEscape = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['"'] = '"';
    t['\\'] = '\\';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    return t;
}();

}  // namespace detail

// Writes the text as one JSON string at out, which has room for max_string_size(text.size())
// bytes, and answers the end of what it wrote. The text must be valid UTF-8.
inline char* write_string(char* out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Eight bytes at a time while none of them is escaped: none below 0x20, none `"` or `\`.
        // A flagged byte may be a false alarm only after a true one, so skipped bytes never are.
        while (text.size() - i >= 8) {
            constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            const std::uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
            const std::uint64_t flagged = ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) & ~word & kHigh;
            if (flagged != 0) break;
            i += 8;
        }
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        const char escape = detail::kEscape[c];
        if (escape == 0) continue;
        copy_bytes(out, text.data() + run, i - run);
        out += i - run;
        run = i + 1;
        *out++ = '\\';
        *out++ = escape;
        if (escape == 'u') {
            *out++ = '0';
            *out++ = '0';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 0xF];
        }
    }
    copy_bytes(out, text.data() + run, text.size() - run);
    out += text.size() - run;
    *out++ = '"';
    return out;
}

// Writes the number at out, which has room for kMaxNumberSize bytes, and answers the end of it.
// Its digits are counted from its bit width, then written in place from the end, two at a time.
inline char* write_number(char* out, std::uint64_t n) {
    static constexpr auto kPowers = [] {
        std::array<std::uint64_t, kMaxNumberSize> t{};
        std::uint64_t p = 1;
        for (auto& v : t) {
            v = p;
            p *= 10;
        }
        return t;
    }();
    static constexpr auto kPairs = [] {
        std::array<char, 200> t{};
        for (int k = 0; k < 100; ++k) {
            t[2 * k] = static_cast<char>('0' + k / 10);
            t[2 * k + 1] = static_cast<char>('0' + k % 10);
        }
        return t;
    }();
    // 1233 / 4096 is just above log10(2); n | 1 has the digits of n and a bit width of at least 1.
    const auto guess = static_cast<std::size_t>((std::bit_width(n | 1) * 1233) >> 12);
    const std::size_t size = guess + 1 - ((n | 1) < kPowers[guess] ? 1 : 0);
    char* at = out + size;
    while (n >= 100) {
        const auto pair = static_cast<std::size_t>(n % 100) * 2;
        n /= 100;
        at -= 2;
        std::memcpy(at, kPairs.data() + pair, 2);
    }
    if (n >= 10) {
        std::memcpy(at - 2, kPairs.data() + 2 * n, 2);
    } else {
        at[-1] = static_cast<char>('0' + n);
    }
    return out + size;
}

// The bytes a JSON string of the text takes, escapes counted.
inline std::size_t string_size(std::string_view text) {
    std::size_t size = 2 + text.size();
    for (const char c : text) {
        const char escape = detail::kEscape[static_cast<unsigned char>(c)];
        if (escape != 0) size += escape == 'u' ? 5 : 1;
    }
    return size;
}

// Appends the text as one JSON string. The text must be valid UTF-8. A short text is given the
// most room it could take; a long one exactly its room, so a large text never asks for six times
// its size.
inline void append_string(std::string& out, std::string_view text) {
    constexpr std::size_t kCountedFrom = 4096;
    const std::size_t at = out.size();
    const std::size_t room = text.size() < kCountedFrom ? max_string_size(text.size()) : string_size(text);
    // The size is returned as written: the library may offer more room than asked.
    out.resize_and_overwrite(at + room,
                             [&](char* p, std::size_t) { return static_cast<std::size_t>(write_string(p + at, text) - p); });
}

inline void append_number(std::string& out, std::uint64_t n) {
    char buf[kMaxNumberSize];
    out.append(buf, write_number(buf, n));
}

}  // namespace parlova::host::json_text
