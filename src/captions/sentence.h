#pragma once
// The sentence around a caption line: the card maker widens a picked line to the lines that belong to
// its sentence, so the card shows and plays whole sentences rather than caption fragments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "captions/caption.h"

namespace parlova::captions {

struct SentenceSpan {
    std::size_t first = 0;  // index of the span's first line
    std::size_t last = 0;   // index of the span's last line
    std::string text;       // the lines' texts joined with one space
    std::vector<CaptionWord> words;  // every word of the span's lines, in order
    std::int64_t start_ms = 0;       // start of line `first`
    std::int64_t end_ms = 0;         // end of line `last`
    std::size_t offset = 0;  // words before the picked line: word `at` of it is words[offset + at]
};

// Whether a line's text closes a sentence: ".", "?", "!" or "…" at its end, looking past closing
// quotes, apostrophes and parentheses but not past whitespace.
bool ends_sentence(std::string_view text);

// The picked line widened by at most two lines on each side, stopping at sentence ends. `line` must
// be below lines.size().
SentenceSpan sentence_span(const std::vector<CaptionLine>& lines, std::size_t line);

}  // namespace parlova::captions
