/*
 * Table tests for the card text helpers: clean_word's Unicode-aware trimming and lower-casing,
 * html_escape's escaping, join_html_lines' trimming and <br> joining, and the exact byte lengths
 * of the note type's templates and stylesheet.
 */
#include <gtest/gtest.h>

#include <string>

#include "cards/model.h"
#include "cards/text.h"

namespace parlova::cards {
namespace {

TEST(CleanWord, StraightensLowerCasesAndStripsNonAlphanumericEnds) {
    struct Case {
        std::string in, out;
    };
    // Only the ends are stripped: inner apostrophes and hyphens stay, and input that is all
    // punctuation becomes empty.
    const Case cases[] = {
        {"Don\u2019t,", "don't"},
        {"(Hello!)", "hello"},
        {"!?...", ""},
        {"", ""},
        {"'tis", "tis"},
        {"rock'n'roll", "rock'n'roll"},
        {"well-known", "well-known"},
        {"\"Market\"", "market"},
        {"42nd", "42nd"},
        {"\u00C9COLE", "\u00E9cole"},        // non-ASCII letters are letters
        {"\u00BD", "\u00BD"},                // ½ is a number (No)
        {"\u0130stanbul", "i\u0307stanbul"},  // full mapping: İ becomes two characters
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
        {"\u4F60\u597D\u3002", "\u4F60\u597D"},  // CJK is alphabetic, the ideographic stop is not
    };
    // Each case streams its input, so a failure names the case that broke.
    for (const auto& c : cases) EXPECT_EQ(clean_word(c.in), c.out) << c.in;
}

TEST(HtmlEscape, EscapesTheFourCharactersAmpersandFirst) {
    // Single quotes are left as they are; only the other four characters change.
    EXPECT_EQ(html_escape("a < b && c > \"d\" 'e'"), "a &lt; b &amp;&amp; c &gt; &quot;d&quot; 'e'");
    // The ampersand is escaped first, so an existing entity is escaped again rather than kept.
    EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
    EXPECT_EQ(html_escape(""), "");
}

TEST(JoinHtmlLines, KeepsTrimmedNonEmptyLinesEscapedAndJoined) {
    struct Case {
        std::string in, out;
    };
    // CRLF splits like LF, and lines that are whitespace only are dropped before joining.
    const Case cases[] = {
        {"n. price\n\n   ", "n. price"},
        {"n. price\r\nv. to set a price", "n. price<br>v. to set a price"},
        {"  a < b & c  \n\t\n x", "a &lt; b &amp; c<br>x"},
        {"\u3000\u4EF7\u683C\u3000\n", "\u4EF7\u683C"},  // ideographic spaces are whitespace
        {"", ""},
        {"\n \r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(join_html_lines(c.in), c.out) << c.in;
}

TEST(NoteType, TemplatesAndStylesheetHaveTheirExactByteLengths) {
    // Pinned lengths make any template or stylesheet edit update these counts in step.
    EXPECT_EQ(kFrontTemplate.size(), 75u);
    EXPECT_EQ(kBackTemplate.size(), 299u);
    EXPECT_EQ(kStylesheet.size(), 1332u);
    EXPECT_FALSE(kStylesheet.ends_with("\n"));
    EXPECT_FALSE(kBackTemplate.ends_with("\n"));
    EXPECT_NE(kBackTemplate.find("\xE2\x86\x90 {{Lemma}}"), std::string_view::npos);
}

}  // namespace
}  // namespace parlova::cards
