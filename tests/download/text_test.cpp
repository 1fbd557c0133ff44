/*
 * Checks the UTF-8 helpers: valid_utf8 judges a whole byte string, lossy_utf8 swaps each broken
 * sequence for a single replacement character, and trim and trim_end strip white space, Unicode
 * white space included, but never broken bytes.
 */
#include "download/text.h"

#include <gtest/gtest.h>

using namespace parlova::download;

TEST(Utf8, TellsWellFormedTextFromBrokenBytes) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii that is longer than eight bytes", true},
        {"学英语 and café ✓ 😀", true},
        {"ascii run then \xff", false},
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"cut \xe5\xad", false},      // truncated at the end
    };
    // The bytes are streamed after a mismatch so the failing case can be found in the output.
    for (auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, ReplacesEachBrokenSequenceWithOneReplacementCharacter) {
    EXPECT_EQ(lossy_utf8("ok"), "ok");
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("cut \xe5\xad"), "cut \xEF\xBF\xBD");
    // A broken sequence at the very start still becomes one replacement character, not one per
    // byte, and the valid x after it is kept.
    EXPECT_EQ(lossy_utf8("\xe5\xad" "x"), "\xEF\xBF\xBD" "x");
    EXPECT_EQ(lossy_utf8("学\xff英"), "学\xEF\xBF\xBD英");
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtTheEndsOnly) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("\u3000\u00a0链接\u2003"), "链接");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(trim_end("  line\r\n"), "  line");
    EXPECT_EQ(trim_end("ends in \xe3\x80"), "ends in \xe3\x80");  // a broken tail is not white space
}
