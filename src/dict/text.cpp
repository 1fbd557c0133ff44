// Word normalisation, lower-casing and suffix stems: pure text work on UTF-8.
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

#include "dict/dict.h"
#include "dict/text.h"

namespace parlova::dict {

namespace {

bool is_alnum(UChar32 c) {
    if (c < 0) return false;
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool is_apostrophe_variant(UChar32 c) {
    return c == 0x60 || c == 0xB4 || c == 0x2BC || c == 0x2018 || c == 0x2019;
}

bool all_ascii(std::string_view s) {
    for (unsigned char ch : s)
        if (ch >= 0x80) return false;
    return true;
}

struct CaseMapDeleter {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// One root-locale case mapper per thread: not locale-tailored, like a plain Unicode mapping.
UCaseMap* case_map() {
    thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("", 0, &err));
    }();
    return map.get();
}

}  // namespace

std::string normalize_word(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Byte range in `out` of the first and last alphanumeric character.
    size_t keep_begin = std::string::npos, keep_end = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        const size_t at = out.size();
        if (is_apostrophe_variant(c))
            out.push_back('\'');
        else
            out.append(text.substr(start, i - start));
        if (is_alnum(c)) {
            if (keep_begin == std::string::npos) keep_begin = at;
            keep_end = out.size();
        }
    }
    if (keep_begin == std::string::npos) return {};
    return out.substr(keep_begin, keep_end - keep_begin);
}

std::string lower_case(std::string_view text) {
    if (all_ascii(text)) {
        std::string out(text);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return out;
    }
    UCaseMap* map = case_map();
    std::string out(text.size() + 8, '\0');
    for (int attempt = 0; map && attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t len = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(len), '\0');
            continue;
        }
        if (U_FAILURE(err)) break;
        out.resize(static_cast<size_t>(len));
        return out;
    }
    // Not UTF-8 after all: lower what can be lowered safely.
    std::string fallback(text);
    for (char& ch : fallback)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return fallback;
}

size_t char_count(std::string_view s) {
    size_t count = 0;
    for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80) ++count;
    return count;
}

namespace {

// The last two characters of s are the same character (s has at least two).
bool ends_with_double(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = static_cast<int32_t>(s.size());
    UChar32 last, before;
    U8_PREV(p, 0, i, last);
    const int32_t last_start = i;
    U8_PREV(p, 0, i, before);
    return s.substr(i, last_start - i) == s.substr(last_start);
}

// Drops the last character.
std::string_view drop_last_char(std::string_view s) {
    size_t i = s.size();
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
    return i > 0 ? s.substr(0, i - 1) : s.substr(0, 0);
}

}  // namespace

std::vector<std::string> stem_candidates(std::string_view word) {
    const std::string w = lower_case(word);
    const std::string_view v = w;
    std::vector<std::string> out;
    if (v.ends_with("ies")) {
        std::string y = std::string(v.substr(0, v.size() - 3)) + "y";
        if (char_count(y) >= 2) out.push_back(std::move(y));
    }
    for (std::string_view suffix : {"es", "s", "ed", "d", "ing"}) {
        if (!v.ends_with(suffix)) continue;
        const std::string_view stem = v.substr(0, v.size() - suffix.size());
        const size_t len = char_count(stem);
        if (len >= 2) out.emplace_back(stem);
        if (suffix == "ed" || suffix == "ing") {
            if (len + 1 >= 2) out.push_back(std::string(stem) + "e");
            if (len >= 3 && ends_with_double(stem)) out.emplace_back(drop_last_char(stem));
        }
    }
    return out;
}

bool is_white_space(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c >= 0 && u_isUWhiteSpace(c);
}

bool has_tag(std::string_view tags, std::string_view wanted) {
    const auto* s = reinterpret_cast<const uint8_t*>(tags.data());
    const int32_t n = static_cast<int32_t>(tags.size());
    int32_t i = 0, token = -1;
    while (true) {
        const int32_t start = i;
        UChar32 c = 0;
        const bool end = i >= n;
        if (!end) U8_NEXT(s, i, n, c);
        if (end || is_white_space(c)) {
            if (token >= 0 && tags.substr(token, start - token) == wanted) return true;
            token = -1;
            if (end) return false;
        } else if (token < 0) {
            token = start;
        }
    }
}

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace parlova::dict
