#include "captions/sentence.h"

#include "host/utf8.h"

namespace parlova::captions {

bool ends_sentence(std::string_view text) {
    // Walks back one character at a time; bytes that are not one whole character count as one
    // U+FFFD each, which is nothing the sentence test looks for.
    std::size_t end = text.size();
    while (end > 0) {
        const auto [c, begin, _] = host::utf8::code_point_before(text, end);
        end = begin;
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
