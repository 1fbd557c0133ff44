// Word normalisation, lower-casing and suffix stems: pure text work on UTF-8.
#include "dict/dict.h"
#include "dict/text.h"
#include "dict/ucd/tables.h"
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

// Whether the character that ends at `end` (skipping case-ignorable ones before it) is cased.
bool cased_before(std::string_view s, size_t end) {
    while (end > 0) {
        size_t at = host::utf8::char_start_before(s, end);
        size_t pos = at;
        const char32_t c = host::utf8::next(s, pos);
        if (!ucd::is_case_ignorable(c)) return ucd::is_cased(c);
        end = at;
    }
    return false;
}

// Whether the first character at or after `begin` that is not case-ignorable is cased.
bool cased_after(std::string_view s, size_t begin) {
    for (auto [c, at, end] : host::utf8::code_points(s, begin))
        if (!ucd::is_case_ignorable(c)) return ucd::is_cased(c);
    return false;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return ucd::is_alphanumeric(c);
}

std::string normalize_word(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Byte range in `out` of the first and last alphanumeric character.
    size_t keep_begin = std::string::npos, keep_end = 0;
    for (auto [c, begin, end] : host::utf8::code_points(text)) {
        const size_t at = out.size();
        if (is_apostrophe_variant(c))
            out.push_back('\'');
        else
            out.append(text.substr(begin, end - begin));
        if (is_alphanumeric(c)) {
            if (keep_begin == std::string::npos) keep_begin = at;
            keep_end = out.size();
        }
    }
    if (keep_begin == std::string::npos) return {};
    return out.substr(keep_begin, keep_end - keep_begin);
}

std::string lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (all_ascii(text)) {
        out.assign(text);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return out;
    }
    char32_t room[3];
    for (auto [c, start, end] : host::utf8::code_points(text)) {
        if (c == 0xFFFD && text.substr(start, end - start) != kReplacement) {
            // Bytes that are not UTF-8 stay as they are.
            out.append(text.substr(start, end - start));
        } else if (c == 0x3A3) {
            // Final_Sigma: a capital sigma after a cased letter and not before one ends a word.
            const bool final = cased_before(text, start) && !cased_after(text, end);
            host::utf8::append(out, final ? 0x3C2 : 0x3C3);
        } else {
            for (char32_t l : ucd::lower(c, room)) host::utf8::append(out, l);
        }
    }
    return out;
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
