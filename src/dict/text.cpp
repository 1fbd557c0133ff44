// Word normalisation, lower-casing and suffix stems: pure text work on UTF-8.
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <memory>

#include "dict/dict.h"
#include "dict/text.h"
#include "host/utf8.h"

namespace parlova::dict {

namespace {

bool is_apostrophe_variant(char32_t c) {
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

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto u = static_cast<UChar32>(c);
    return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

std::string normalize_word(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Byte range in `out` of the first and last alphanumeric character.
    size_t keep_begin = std::string::npos, keep_end = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t c = host::utf8::next(text, i);
        const size_t at = out.size();
        if (is_apostrophe_variant(c))
            out.push_back('\'');
        else
            out.append(text.substr(start, i - start));
        if (is_alphanumeric(c)) {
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

namespace {

// The last two characters of s are the same character (s has at least two).
bool ends_with_double(std::string_view s) {
    const size_t last = host::utf8::char_start_before(s, s.size());
    if (last == 0) return false;
    const size_t before = host::utf8::char_start_before(s, last);
    return s.substr(before, last - before) == s.substr(last);
}

// Drops the last character.
std::string_view drop_last_char(std::string_view s) {
    return s.empty() ? s : s.substr(0, host::utf8::char_start_before(s, s.size()));
}

}  // namespace

std::vector<std::string> stem_candidates(std::string_view word) {
    const std::string w = lower_case(word);
    const std::string_view v = w;
    std::vector<std::string> out;
    if (v.ends_with("ies")) {
        std::string y = std::string(v.substr(0, v.size() - 3)) + "y";
        if (host::utf8::char_count(y) >= 2) out.push_back(std::move(y));
    }
    for (std::string_view suffix : {"es", "s", "ed", "d", "ing"}) {
        if (!v.ends_with(suffix)) continue;
        const std::string_view stem = v.substr(0, v.size() - suffix.size());
        const size_t len = host::utf8::char_count(stem);
        if (len >= 2) out.emplace_back(stem);
        if (suffix == "ed" || suffix == "ing") {
            if (len + 1 >= 2) out.push_back(std::string(stem) + "e");
            if (len >= 3 && ends_with_double(stem)) out.emplace_back(drop_last_char(stem));
        }
    }
    return out;
}

bool has_tag(std::string_view tags, std::string_view wanted) {
    for (auto tag : host::utf8::split_white_space(tags))
        if (tag == wanted) return true;
    return false;
}

}  // namespace parlova::dict
