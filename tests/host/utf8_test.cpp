// The one UTF-8 unit: every module's validation, repair, white space and trimming rest on it, so
// each case here is a byte pattern some real input has shown (file names, yt-dlp lines, captions).
#include "host/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parlova::host;

namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFFFD = "\xEF\xBF\xBD";

}  // namespace

// Each case must get the same verdict from both validators. The expected repairs give one U+FFFD
// per byte when the lead can start no valid sequence: an overlong form, E0 followed by 80, a
// surrogate, or a value past F4 8F. A well-started but cut-off sequence gets a single U+FFFD.
TEST(Utf8, TellsWellFormedTextFromBrokenBytesAndRepairsEachBrokenSequenceOnce) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string lossy;  // what lossy() makes of it
    } cases[] = {
        {"empty", "", true, ""},
        {"ASCII longer than one word", "plain ascii that is longer than eight bytes", true,
         "plain ascii that is longer than eight bytes"},
        {"two-, three- and four-byte characters", "学英语 and café ✓ 😀", true, "学英语 and café ✓ 😀"},
        {"the last scalar value", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"a byte that starts nothing, after an ASCII run", "ascii run then \xff", false, "ascii run then " + kFFFD},
        {"a stray continuation byte", "a\x80" "b", false, "a" + kFFFD + "b"},
        {"an overlong two-byte form", "\xc0\xaf", false, kFFFD + kFFFD},
        {"an overlong three-byte form", "\xe0\x80\xaf", false, kFFFD + kFFFD + kFFFD},
        {"a surrogate", "\xed\xa0\x80", false, kFFFD + kFFFD + kFFFD},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false, kFFFD + kFFFD + kFFFD + kFFFD},
        {"a sequence cut off by the end", "cut \xe5\xad", false, "cut " + kFFFD},
        {"a sequence cut off by ASCII", "\xe5\xad" "x", false, kFFFD + "x"},
        {"a broken four-byte sequence, then a character", "\xf0\x9f\x98" "学", false, kFFFD + "学"},
        {"one bad byte between characters", "学\xff英", false, "学" + kFFFD + "英"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << c.name;
        EXPECT_EQ(utf8::is_valid_scalar(c.bytes), c.valid) << c.name;
        EXPECT_EQ(utf8::lossy(c.bytes), c.lossy) << c.name;
        // Whatever the input, lossy must produce text that is_valid accepts.
        EXPECT_TRUE(utf8::is_valid(utf8::lossy(c.bytes))) << c.name;
    }
}

TEST(Utf8, DecodesWhatItEncodesAndStepsOverBrokenSequencesAsLossyReplacesThem) {
    // The list hits each encoded length at its edges. U+07FF and U+0800 mark the switch from two
    // to three bytes, and U+10FFFF is the largest scalar. U+0000 must still decode as one
    // character.
    for (char32_t c : {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\u4F60', U'\uFFFD', U'\U0001F600', U'\U0010FFFF'}) {
        std::string bytes;
        utf8::append(bytes, c);
        std::size_t pos = 0;
        // next decodes one character and moves pos past its bytes. For a single character, pos
        // must end at the full length.
        EXPECT_EQ(utf8::next(bytes, pos), c) << std::hex << std::uint32_t(c);
        EXPECT_EQ(pos, bytes.size()) << std::hex << std::uint32_t(c);
    }
    // Decoding a broken text character by character gives what the repaired text decodes to.
    const std::string broken = "a\xff\xe5\xad" "b\xf0\x9f\x98\xed\xa0\x80" "学";
    const std::string repaired = utf8::lossy(broken);
    auto decode_all = [](const std::string& s) {
        std::u32string out;
        for (std::size_t pos = 0; pos < s.size();) out += utf8::next(s, pos);
        return out;
    };
    // next must step over exactly the bytes that lossy replaces with one U+FFFD, so both decodings
    // match character for character.
    EXPECT_EQ(decode_all(broken), decode_all(repaired));
    // char_count counts broken bytes the same way lossy does. Here that gives 9: a, one
    // replacement, one replacement, b, one, three and 学.
    EXPECT_EQ(utf8::char_count(broken), decode_all(repaired).size());
    // Counts characters, not bytes: the two é take two bytes each, seven bytes in all, but five
    // characters.
    EXPECT_EQ(utf8::char_count("caf\u00E9\u00E9"), 5u);
}

TEST(Utf8, WalksTextForwardsAndBackwardsByCharactersWithTheirByteOffsets) {
    // Each broken sequence is one U+FFFD over its maximal ill-formed prefix.
    const std::string text = "a\xff\xe5\xad" "b\xf0\x9f\x98\xed\xa0\x80" "\u5B66";
    struct Seen {
        char32_t value;
        std::size_t begin, end;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> forwards;
    // code_points yields each character with its half-open byte range. The cut-off four-byte start
    // at 5..8 gives one replacement, while the surrogate at 8..11 gives three one-byte
    // replacements.
    for (auto [c, begin, end] : utf8::code_points(text)) forwards.push_back({c, begin, end});
    const std::vector<Seen> expected = {
        {U'a', 0, 1}, {utf8::kReplacement, 1, 2}, {utf8::kReplacement, 2, 4}, {U'b', 4, 5},
        {utf8::kReplacement, 5, 8}, {utf8::kReplacement, 8, 9}, {utf8::kReplacement, 9, 10},
        {utf8::kReplacement, 10, 11}, {U'\u5B66', 11, 14},
    };
    EXPECT_EQ(forwards, expected);

    // From an offset inside the text, and an empty rest.
    std::vector<Seen> rest;
    // Starting at offset 11 yields only the last character. Starting at the end, or on empty text,
    // yields an iterator that is already at the end.
    for (auto [c, begin, end] : utf8::code_points(text, 11)) rest.push_back({c, begin, end});
    EXPECT_EQ(rest, (std::vector<Seen>{{U'\u5B66', 11, 14}}));
    EXPECT_TRUE(utf8::code_points(text, text.size()).begin() == std::default_sentinel);
    EXPECT_TRUE(utf8::code_points("").begin() == std::default_sentinel);

    std::vector<Seen> backwards;
    // Each call returns the character that ends at end, and the loop then moves end to that
    // character's begin, so the pieces come out in reverse order.
    for (std::size_t end = text.size(); end > 0;) {
        auto cp = utf8::code_point_before(text, end);
        backwards.push_back({cp.value, cp.begin, cp.end});
        end = cp.begin;
    }
    // Here every piece is also found going backwards; a cut-off sequence followed by more
    // continuation bytes than it takes leaves them alone, one U+FFFD each.
    EXPECT_EQ(backwards, std::vector<Seen>(expected.rbegin(), expected.rend()));
    // A complete three-byte character followed by one extra continuation byte.
    const std::string overlong_tail = "\xe5\xad\xa6\x80";
    // The extra 0x80 is not attached to the character before it: it alone is one replacement at
    // 3..4. Stepping back from 3 then finds the whole character at 0..3.
    auto last = utf8::code_point_before(overlong_tail, overlong_tail.size());
    EXPECT_EQ((Seen{last.value, last.begin, last.end}), (Seen{utf8::kReplacement, 3, 4}));
    auto before = utf8::code_point_before(overlong_tail, 3);
    EXPECT_EQ((Seen{before.value, before.begin, before.end}), (Seen{U'\u5B66', 0, 3}));
}

TEST(Utf8, WhiteSpaceIsExactlyTheUnicodeProperty) {
    // Both ends and one middle member of the 0x2000..0x200A run are here. NEL (0x85), the line and
    // paragraph separators and the ideographic space are here too.
    const std::vector<char32_t> white = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                                         0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Neighbours of the ranges and look-alikes that are not white space: zero width space, the
    // byte order mark, the Mongolian vowel separator (no longer White_Space), the no-break hyphen.
    const std::vector<char32_t> not_white = {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x167F, 0x1681,
                                             0x180E, 0x1FFF, 0x200B, 0x2011, 0x2027, 0x202A, 0x205E, 0x2060,
                                             0x2FFF, 0x3001, 0xFEFF, 0xFFFD};
    for (char32_t c : white) EXPECT_TRUE(utf8::is_white_space(c)) << std::hex << std::uint32_t(c);
    for (char32_t c : not_white) EXPECT_FALSE(utf8::is_white_space(c)) << std::hex << std::uint32_t(c);
}

// Only whole, valid white-space characters are trimmed or split on. A lone 0xE2 or 0xC2, which
// could have begun a space, stays inside its piece. U+2014 shares its first two bytes with
// U+2000..U+200A yet is not white space, and 0x1C..0x1F are not white space either. The long cases
// put piece boundaries at every position of an eight-byte step.
TEST(Utf8, TrimsAndSplitsOnUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* name;
        std::string text, trimmed, start_trimmed, end_trimmed;
        std::vector<std::string> pieces;
    } cases[] = {
        {"ASCII white space", "  a b \t\n", "a b", "a b \t\n", "  a b", {"a", "b"}},
        {"wide and no-break spaces", "\u3000\u00a0链接\u2003", "链接", "链接\u2003", "\u3000\u00a0链接", {"链接"}},
        {"nothing", "", "", "", "", {}},
        {"white space only", " \n\u2028 ", "", "", "", {}},
        {"a line with its line break", "  line\r\n", "line", "line\r\n", "  line", {"line"}},
        {"a run of mixed spaces inside", "a\u00a0\u2009 b\u202Fc", "a\u00a0\u2009 b\u202Fc",
         "a\u00a0\u2009 b\u202Fc", "a\u00a0\u2009 b\u202Fc", {"a", "b", "c"}},
        {"zero width space is a letter here", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B",
         {"\u200Bx\u200B"}},
        {"a broken tail is not white space", "ends in \xe3\x80", "ends in \xe3\x80", "ends in \xe3\x80",
         "ends in \xe3\x80", {"ends", "in", "\xe3\x80"}},
        {"a broken head is not white space", "\x80 x ", "\x80 x", "\x80 x ", "\x80 x", {"\x80", "x"}},
        {"ASCII controls that are not white space", "\x1f a\x1c", "\x1f a\x1c", "\x1f a\x1c", "\x1f a\x1c",
         {"\x1f", "a\x1c"}},
        {"ASCII and wide spaces at the ends together", " \u3000 a \u2029\t", "a", "a \u2029\t", " \u3000 a", {"a"}},
        {"letters that share a lead byte with white space", "\u00A9a\u2014b \u1E00\u3001",
         "\u00A9a\u2014b \u1E00\u3001", "\u00A9a\u2014b \u1E00\u3001", "\u00A9a\u2014b \u1E00\u3001",
         {"\u00A9a\u2014b", "\u1E00\u3001"}},
        {"next line and the lead of a broken sequence right before a wide space", "\u0085a\u0085b\xe2\u2000c\xc2\u0085",
         "a\u0085b\xe2\u2000c\xc2", "a\u0085b\xe2\u2000c\xc2\u0085", "\u0085a\u0085b\xe2\u2000c\xc2",
         {"a", "b\xe2", "c\xc2"}},
        {"long pieces broken at every place of an eight-byte step", "abcdefgh ijklmnopq\trstuvwxyz0123456\nA B\r\n!",
         "abcdefgh ijklmnopq\trstuvwxyz0123456\nA B\r\n!", "abcdefgh ijklmnopq\trstuvwxyz0123456\nA B\r\n!",
         "abcdefgh ijklmnopq\trstuvwxyz0123456\nA B\r\n!", {"abcdefgh", "ijklmnopq", "rstuvwxyz0123456", "A", "B", "!"}},
        {"controls, DEL and the bytes beside space inside long pieces", "abc\x1f\x7f!defghij\x01klmnop\x1f qrst\x7f",
         "abc\x1f\x7f!defghij\x01klmnop\x1f qrst\x7f", "abc\x1f\x7f!defghij\x01klmnop\x1f qrst\x7f",
         "abc\x1f\x7f!defghij\x01klmnop\x1f qrst\x7f", {"abc\x1f\x7f!defghij\x01klmnop\x1f", "qrst\x7f"}},
        {"wide spaces and look-alike letters deep in long pieces",
         "abcdefg\u00e9hij\u2003klmnopqrs\u00a0tuvwxyz\u2014abcdefgh\u3000\xe2\x80", "abcdefg\u00e9hij\u2003klmnopqrs\u00a0tuvwxyz\u2014abcdefgh\u3000\xe2\x80",
         "abcdefg\u00e9hij\u2003klmnopqrs\u00a0tuvwxyz\u2014abcdefgh\u3000\xe2\x80", "abcdefg\u00e9hij\u2003klmnopqrs\u00a0tuvwxyz\u2014abcdefgh\u3000\xe2\x80",
         {"abcdefg\u00e9hij", "klmnopqrs", "tuvwxyz\u2014abcdefgh", "\xe2\x80"}},
    };
    // The split into a vector in use leaves only this text's pieces in it.
    std::vector<std::string_view> reused = {"left", "over"};
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::trim(c.text), c.trimmed) << c.name;
        EXPECT_EQ(utf8::trim_start(c.text), c.start_trimmed) << c.name;
        EXPECT_EQ(utf8::trim_end(c.text), c.end_trimmed) << c.name;
        std::vector<std::string> pieces;
        // split_white_space returns views into c.text, which are copied into strings so they can
        // be compared.
        for (auto p : utf8::split_white_space(c.text)) pieces.emplace_back(p);
        EXPECT_EQ(pieces, c.pieces) << c.name;
        // The overload that takes a vector replaces what it holds, first "left" and "over" and
        // then the previous case's pieces, so one vector serves every case.
        utf8::split_white_space(c.text, reused);
        EXPECT_EQ(std::vector<std::string>(reused.begin(), reused.end()), c.pieces) << c.name;
    }
}
