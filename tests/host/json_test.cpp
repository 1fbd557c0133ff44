// The guards in front of every reader of outside JSON: nesting depth and the length of error texts.
#include <gtest/gtest.h>

#include <string>

#include "host/json.h"

using namespace parlova;

// The depth check reads brackets and braces only outside string literals, and it allows at most 64
// levels. For example, one brace around a 63-bracket array makes 64 levels and passes, while the
// same brace around the full 64-bracket array makes 65 and fails. The last cases show that
// unbalanced text is judged by depth alone: a hundred closers followed by two openers is still
// within the limit.
TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
    // 65 opening brackets, one level past what the check allows.
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    // Exactly the deepest nesting that is still accepted.
    const std::string limit = std::string(64, '[') + std::string(64, ']');
    struct Case {
        std::string text;
        bool within;
    } cases[] = {
        {limit, true},
        {deep, false},
        {"{\"a\":" + limit.substr(1) + "}", true},
        {"{\"a\":" + limit + "}", false},
        {"[\"" + std::string(100, '[') + "\"]", true},
        {"[\"\\\"" + std::string(100, '{') + "\"]", true},  // an escaped quote does not end the string
        {"[\"\\\\\"," + std::string(100, '[') + "]", false},  // an escaped backslash does
        {std::string(100, ']') + "[[", true},
        {"", true},
    };
    // Only the first 80 characters are printed on failure, so the 100-bracket cases stay readable.
    for (const auto& c : cases) EXPECT_EQ(host::json_depth_within(c.text), c.within) << c.text.substr(0, 80);
}

// Both arrays and objects nested 100,000 deep get the same fixed message, which shows the depth
// guard runs before the parser starts building.
TEST(ParseOutsideJson, RefusesDeepNestingBeforeBuildingAnything) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    auto parsed = host::parse_outside_json(deep);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "nested deeper than 64 levels");
    // Builds 100,000 copies of {"a": around a single value, then closes them all.
    const std::string deep_objects = [] {
        std::string s;
        for (int i = 0; i < 100'000; ++i) s += "{\"a\":";
        return s + "1" + std::string(100'000, '}');
    }();
    EXPECT_EQ(host::parse_outside_json(deep_objects).error(), "nested deeper than 64 levels");
}

// A control byte inside a string of 1 MiB makes the parser fail on a huge token. The error must
// still stay under 400 bytes and keep its line position. It must also lose the library's own
// "[json.exception" prefix, while valid JSON with surrounding whitespace parses and dumps
// compactly.
TEST(ParseOutsideJson, TheReadersMessageIsCutShortWhateverItQuotes) {
    // The reader quotes the token it stopped at: here a string a megabyte long.
    const std::string long_token = "[\"" + std::string(1 << 20, 'a') + "\x01\"]";
    auto parsed = host::parse_outside_json(long_token);
    ASSERT_FALSE(parsed);
    EXPECT_LT(parsed.error().size(), 400u);
    EXPECT_TRUE(parsed.error().starts_with("parse error at line 1")) << parsed.error();
    EXPECT_EQ(host::parse_outside_json("[1] x").error().find("[json.exception"), std::string::npos);
    auto fine = host::parse_outside_json(" {\"a\":[1,2]} ");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->dump(), R"({"a":[1,2]})");
}

// The three-byte character begins right after 299 x's. Taking it would push the text past the cut,
// so it is dropped whole and only the ellipsis follows the x's.
TEST(JsonErrorText, NeverCutsACharacterInTwo) {
    std::string text = std::string(299, 'x') + "\xE4\xBD\xA0" + std::string(50, 'y');
    const std::string cut = host::json_error_text(text);
    EXPECT_EQ(cut, std::string(299, 'x') + "…");
}

// The copying form returns nothing when there is nothing to mend. The in-place form reports
// whether it changed anything. A backslash counts as an escape only when it is not itself escaped,
// and an escape with only three hex digits is left as it is. The last lines show that parsing
// outside JSON mends the text first, so the title holds U+FFFD (bytes EF BF BD) instead of
// failing.
TEST(LoneSurrogates, EscapesOfHalfACharacterReadAsTheReplacementCharacterAndNothingElseChanges) {
    struct Case {
        const char* name;
        std::string text;
        std::string mended;  // empty: nothing to mend
    } cases[] = {
        {"a high half alone", R"(["a\ud800b"])", R"(["a\ufffdb"])"},
        {"a low half alone, in capitals", R"(["\uDFFF"])", R"(["\ufffd"])"},
        {"a high half before another high half's pair", R"(["\udbff\ud834\udd1e"])", R"(["\ufffd\ud834\udd1e"])"},
        {"a high half at the very end of the text", R"("\ud800)", R"("\ufffd)"},
        {"a high half before a plain escape", R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
        {"a pair", R"(["\ud834\udd1e"])", ""},
        {"an escaped backslash before the letters", R"(["\\ud800"])", ""},
        {"an escape after an escaped backslash", R"(["\\\ud800"])", R"(["\\\ufffd"])"},
        {"a short escape", R"(["\ud80"])", ""},
        {"keys too", R"({"\udc00":1})", R"({"\ufffd":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto copy = host::mended_lone_surrogates(c.text);
        // value_or("") turns "nothing mended" into the empty string, which is how the table marks
        // that case.
        EXPECT_EQ(copy.value_or(""), c.mended);
        std::string in_place = c.text;
        // True exactly when the copy would differ; otherwise the text must come back byte for
        // byte.
        EXPECT_EQ(host::mend_lone_surrogates(in_place), !c.mended.empty());
        EXPECT_EQ(in_place, c.mended.empty() ? c.text : c.mended);
    }
    auto parsed = host::parse_outside_json(R"({"title":"x\ud800y"})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["title"], "x\xEF\xBF\xBDy");
}
