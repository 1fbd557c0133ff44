/*
 * Builds the card texts by walking the input: clean_word decodes UTF-8 to straighten apostrophes
 * and find the alphanumeric bounds, html_escape works byte by byte, and join_html_lines splits on
 * newlines and escapes each kept line.
 */
#include "cards/text.h"

#include "dict/text.h"
#include "host/utf8.h"

namespace parlova::cards {

std::string clean_word(std::string_view text) {
    std::string straight;
    straight.reserve(text.size());
    // The apostrophe is straightened before lower-casing, so the bounds below are found on the
    // straight, lower-cased form.
    for (auto [c, begin, end] : host::utf8::code_points(text)) host::utf8::append(straight, c == U'\u2019' ? U'\'' : c);
    std::string low = dict::lower_case(straight);
    // Cut at the first and after the last alphanumeric character.
    size_t first = std::string::npos, last_end = 0;
    // Offsets come from the lower-cased text itself, so a case mapping that changes byte lengths
    // cannot misplace the cut.
    for (auto [c, begin, end] : host::utf8::code_points(low)) {
        if (dict::is_alphanumeric(c)) {
            if (first == std::string::npos) first = begin;
            last_end = end;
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
    // Using <= lets a text ending in a newline take one more, empty pass that then breaks out;
    // "a\r\n\n b\n" gives "a<br>b".
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = host::utf8::trim(line);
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
