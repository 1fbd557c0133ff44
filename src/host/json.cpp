#include "host/json.h"

#include <fmt/format.h>

namespace parlova::host {

namespace {
constexpr std::size_t kErrorTextBytes = 300;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a `\uXXXX` escape at `at`, or none when the four digits are not hex.
std::optional<unsigned> escape_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(d);
    }
    return unit;
}

// The escapes to rewrite, first to last: each the position of its backslash.
template <class F>
void each_lone_surrogate(std::string_view text, F f) {
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
        // A backslash after an odd run of them is itself escaped: the "u" is a plain letter.
        std::size_t run = 0;
        while (run < at && text[at - 1 - run] == '\\') ++run;
        if (run % 2 == 1) continue;
        const auto unit = escape_unit(text, at);
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) continue;
        // A high half counts as whole only when a low half's escape follows at once; a low half
        // reaching here had no high half before it.
        if (*unit <= 0xDBFF) {
            const auto low = escape_unit(text, at + 6);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                at += 6;  // a whole pair
                continue;
            }
        }
        f(at);
    }
}

}  // namespace

bool mend_lone_surrogates(std::span<char> text) {
    bool mended = false;
    each_lone_surrogate(std::string_view(text.data(), text.size()), [&](std::size_t at) {
        text[at + 2] = 'f';
        text[at + 3] = 'f';
        text[at + 4] = 'f';
        text[at + 5] = 'd';
        mended = true;
    });
    return mended;
}

std::optional<std::string> mended_lone_surrogates(std::string_view text) {
    std::optional<std::string> copy;
    each_lone_surrogate(text, [&](std::size_t at) {
        // The copy is made at the first lone surrogate; later positions, found in the original,
        // still fit because each replacement puts four bytes for four.
        if (!copy) copy.emplace(text);
        copy->replace(at + 2, 4, "fffd");
    });
    return copy;
}

std::string too_deep_text(int max_depth) { return fmt::format("nested deeper than {} levels", max_depth); }

bool json_depth_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                // A stray closer never takes depth below zero, so it cannot make room for deeper
                // openers later.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

std::expected<Json, std::string> parse_outside_json(std::string_view text) {
    if (!json_depth_within(text)) return std::unexpected(too_deep_text());
    const auto mended = mended_lone_surrogates(text);
    if (mended) text = *mended;
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return std::unexpected(json_error_text(e.what()));
    }
}

std::string json_error_text(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        const auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    if (what.size() <= kErrorTextBytes) return std::string(what);
    std::size_t cut = kErrorTextBytes;
    // Never end inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}…", what.substr(0, cut));
}

}  // namespace parlova::host
