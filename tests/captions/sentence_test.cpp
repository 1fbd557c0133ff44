/*
 * Tests ends_sentence, which decides whether a caption text ends a sentence, and sentence_span,
 * which grows the span around a chosen caption line until a sentence end or two lines on each
 * side. The span tests build numbered one-word lines with lines_of. They check the chosen range,
 * the joined text, the collected words, where the chosen line's first word sits among them, and
 * the span's start and end times.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captions/sentence.h"

namespace parlova::captions {
namespace {

TEST(EndsSentence, LooksPastClosingQuotesButNotPastWhitespace) {
    struct Case {
        std::string text;
        bool ends;
    };
    // True when the last character, after skipping closing quotes and brackets, is a full stop,
    // question mark, exclamation mark or ellipsis. Trailing white space, an empty text, only
    // closers, or a cut-off or stray multi-byte sequence at the end give false; invalid bytes
    // earlier in the text do not matter.
    const Case cases[] = {
        {"It works.", true},
        {"Really?", true},
        {"Wow!", true},
        {"and then\u2026", true},
        {"he said \"stop.\"", true},
        {"she said \u201cgo?\u201d", true},
        {"(like this.))", true},
        {"it's 'done.'", true},
        {"It works. ", false},
        {"and then", false},
        {"first,", false},
        {"as follows:", false},
        {"", false},
        {"\"')\u201d", false},
        {"stop.\xe2\x80", false},
        {"\xff\x80.", true},
        {"it ends.\x80\u201d", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ends_sentence(c.text), c.ends) << "\"" << c.text << "\"";
}

// Lines "w0" .. "wN-1" with one word each, 1000 ms apart; texts can be overridden.
std::vector<CaptionLine> lines_of(size_t n) {
    std::vector<CaptionLine> lines;
    for (size_t i = 0; i < n; ++i) {
        CaptionLine l;
        l.start_ms = static_cast<std::int64_t>(i) * 1000;
        l.end_ms = l.start_ms + 900;
        l.text = "w" + std::to_string(i);
        l.words = {{l.text, l.start_ms, l.end_ms}};
        lines.push_back(l);
    }
    return lines;
}

TEST(SentenceSpan, WidensUnpunctuatedLinesByTwoOnEachSide) {
    auto lines = lines_of(30);
    auto span = sentence_span(lines, 10);
    EXPECT_EQ(span.first, 8u);
    EXPECT_EQ(span.last, 12u);
    EXPECT_EQ(span.text, "w8 w9 w10 w11 w12");
    EXPECT_EQ(span.words.size(), 5u);
    EXPECT_EQ(span.offset, 2u);
    EXPECT_EQ(span.words[span.offset].text, "w10");
    EXPECT_EQ(span.start_ms, 8000);
    EXPECT_EQ(span.end_ms, 12900);
}

TEST(SentenceSpan, StopsAtSentenceEndsOnBothSides) {
    auto lines = lines_of(30);
    lines[9].text = "was it?";
    lines[10].text = "It was.";
    auto alone = sentence_span(lines, 10);
    EXPECT_EQ(alone.first, 10u);
    EXPECT_EQ(alone.last, 10u);
    EXPECT_EQ(alone.offset, 0u);

    // The line that ends the sentence is taken in going forwards, and ends the span there.
    lines = lines_of(30);
    lines[11].text = "the end.";
    auto forward = sentence_span(lines, 10);
    EXPECT_EQ(forward.first, 8u);
    EXPECT_EQ(forward.last, 11u);

    // A full stop followed by a space ends nothing.
    lines = lines_of(30);
    lines[9].text = "done. ";
    EXPECT_EQ(sentence_span(lines, 10).first, 8u);
}

TEST(SentenceSpan, AddsNothingPastTheFirstOrLastLine) {
    auto lines = lines_of(5);
    // Growing stops at the first and last line without taking extra lines from the other side, so
    // index 0 gives 0 to 2 and index 4 of 5 gives 2 to 4.
    auto at_start = sentence_span(lines, 0);
    EXPECT_EQ(at_start.first, 0u);
    EXPECT_EQ(at_start.last, 2u);
    auto at_end = sentence_span(lines, 4);
    EXPECT_EQ(at_end.first, 2u);
    EXPECT_EQ(at_end.last, 4u);
    EXPECT_EQ(at_end.offset, 2u);

    auto single = lines_of(1);
    auto one = sentence_span(single, 0);
    EXPECT_EQ(one.first, 0u);
    EXPECT_EQ(one.last, 0u);
    EXPECT_EQ(one.text, "w0");
}

TEST(SentenceSpan, CountsTheWordsOfEveryEarlierLineIntoTheOffset) {
    auto lines = lines_of(3);
    lines[0].words = {{"a", 0, 100}, {"b", 100, 200}, {"c", 200, 300}};
    lines[1].words = {};
    auto span = sentence_span(lines, 2);
    EXPECT_EQ(span.first, 0u);
    EXPECT_EQ(span.offset, 3u);
    EXPECT_EQ(span.words.size(), 4u);
    EXPECT_EQ(span.words[3].text, "w2");
}

}  // namespace
}  // namespace parlova::captions
