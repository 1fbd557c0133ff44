#include "cards/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace parlova::cards {

char32_t next_code_point(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    int len = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past the last plane are not characters.
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < min_for_len[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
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

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    auto cat = u_charType(static_cast<UChar32>(c));
    return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

bool is_whitespace(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string to_lower(std::string_view text) {
    // Decode ourselves so invalid bytes become U+FFFD instead of failing the conversion.
    std::vector<UChar> in;
    in.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t c = next_code_point(text, pos);
        if (c >= 0x10000) {
            in.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
            in.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            in.push_back(static_cast<UChar>(c));
        }
    }
    std::vector<UChar> low(in.size() * 3 + 4);
    UErrorCode err = U_ZERO_ERROR;
    // The root locale: no Turkish or Lithuanian special cases, but the final-sigma rule applies.
    int32_t n = u_strToLower(low.data(), static_cast<int32_t>(low.size()), in.data(),
                             static_cast<int32_t>(in.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        low.resize(static_cast<size_t>(n));
        err = U_ZERO_ERROR;
        n = u_strToLower(low.data(), n, in.data(), static_cast<int32_t>(in.size()), "", &err);
    }
    if (U_FAILURE(err)) return std::string(text);
    std::string out;
    out.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        char32_t c = low[static_cast<size_t>(i)];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
            char32_t lo = low[static_cast<size_t>(i + 1)];
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

std::string_view trim(std::string_view text) {
    size_t begin = text.size(), end = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t start = pos;
        if (!is_whitespace(next_code_point(text, pos))) {
            if (begin == text.size()) begin = start;
            end = pos;
        }
    }
    if (begin >= end) return text.substr(0, 0);
    return text.substr(begin, end - begin);
}

std::string clean_word(std::string_view text) {
    std::string straight;
    straight.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t c = next_code_point(text, pos);
        append_utf8(straight, c == U'\u2019' ? U'\'' : c);
    }
    std::string low = to_lower(straight);
    // Cut at the first and after the last alphanumeric character.
    size_t first = std::string::npos, last_end = 0;
    for (size_t pos = 0; pos < low.size();) {
        size_t start = pos;
        char32_t c = next_code_point(low, pos);
        if (is_alphanumeric(c)) {
            if (first == std::string::npos) first = start;
            last_end = pos;
        }
    }
    if (first == std::string::npos) return {};
    return low.substr(first, last_end - first);
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string join_html_lines(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (!line.empty()) {
            if (!out.empty()) out += "<br>";
            out += html_escape(line);
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace parlova::cards
