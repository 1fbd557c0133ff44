#include "captions/sentence.h"

#include "host/utf8.h"

namespace parlova::captions {

namespace {

// The last character of s before byte position end, and where it starts; bytes that are not one
// whole character count as one U+FFFD each, which is nothing the sentence test looks for.
char32_t last_code_point(std::string_view s, std::size_t& end) {
    std::size_t start = host::utf8::char_start_before(s, end);
    std::size_t after = start;
    char32_t c = host::utf8::next(s, after);
    if (after != end) {
        start = end - 1;
        c = host::utf8::kReplacement;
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
