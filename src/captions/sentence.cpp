#include "captions/sentence.h"

namespace parlova::captions {

namespace {

// The last code point of s before byte position end, and where it starts.
char32_t last_code_point(std::string_view s, std::size_t& end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    char32_t c = 0;
    std::size_t len = end - start;
    unsigned char b0 = b(start);
    if (len == 1 && b0 < 0x80) {
        c = b0;
    } else if (len == 2 && (b0 & 0xE0) == 0xC0) {
        c = ((b0 & 0x1Fu) << 6) | (b(start + 1) & 0x3Fu);
    } else if (len == 3 && (b0 & 0xF0) == 0xE0) {
        c = ((b0 & 0x0Fu) << 12) | ((b(start + 1) & 0x3Fu) << 6) | (b(start + 2) & 0x3Fu);
    } else if (len == 4 && (b0 & 0xF8) == 0xF0) {
        c = ((b0 & 0x07u) << 18) | ((b(start + 1) & 0x3Fu) << 12) | ((b(start + 2) & 0x3Fu) << 6) |
            (b(start + 3) & 0x3Fu);
    } else {
        // Not one whole character: an invalid byte, which is nothing this test looks for.
        start = end - 1;
        c = 0xFFFD;
    }
    end = start;
    return c;
}

}  // namespace

bool ends_sentence(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        char32_t c = last_code_point(text, end);
        if (c == U'"' || c == U'\'' || c == U')' || c == U'\u201D') continue;
        return c == U'.' || c == U'?' || c == U'!' || c == U'\u2026';
    }
    return false;
}

SentenceSpan sentence_span(const std::vector<CaptionLine>& lines, std::size_t line) {
    std::size_t first = line;
    for (int added = 0; first > 0 && added < 2 && !ends_sentence(lines[first - 1].text); ++added) --first;
    std::size_t last = line;
    for (int added = 0; last + 1 < lines.size() && added < 2 && !ends_sentence(lines[last].text); ++added)
        ++last;

    SentenceSpan span;
    span.first = first;
    span.last = last;
    span.start_ms = lines[first].start_ms;
    span.end_ms = lines[last].end_ms;
    for (std::size_t i = first; i <= last; ++i) {
        if (i > first) span.text += ' ';
        span.text += lines[i].text;
        if (i == line) span.offset = span.words.size();
        span.words.insert(span.words.end(), lines[i].words.begin(), lines[i].words.end());
    }
    return span;
}

}  // namespace parlova::captions
