// Word normalisation and suffix stems: pure text rules, checked as tables.
#include <gtest/gtest.h>

#include "dict/dict.h"
#include "dict/lookup.h"
#include "dict/pack.h"
#include "dict/text.h"

using namespace parlova;

// Characters that are neither letters nor numbers are stripped from both ends. Apostrophe-like
// marks inside the word become a plain '. A leading apostrophe is still stripped ("'tis" gives
// "tis"), and "$100" keeps 100 because digits count as alphanumeric.
TEST(NormalizeWord, TurnsTypographicApostrophesIntoPlainOnesAndStripsTheEnds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\u2018Hello\u2019", "Hello"},
        {"don\u2019t", "don't"},
        {"don\u2018t", "don't"},
        {"don`t", "don't"},
        {"don\u00B4t", "don't"},
        {"don\u02BCt", "don't"},
        {"\u2014", ""},
        {"...", ""},
        {"  ", ""},
        {"", ""},
        {"\"well-known,\"", "well-known"},
        {"(Paris)", "Paris"},
        {"rock'n'roll!", "rock'n'roll"},
        {"'tis", "tis"},
        {"x\u00B2", "x\u00B2"},           // superscript two is a number (No)
        {"\u00BFQu\u00E9?", "Qu\u00E9"},  // letters beyond ASCII
        {"\u4F60\u597D\u3002", "\u4F60\u597D"},
        {"\u0662\u0663", "\u0662\u0663"},  // Arabic-Indic digits
        {"$100", "100"},
        {"\U0001F600hi\U0001F600", "hi"},
    };
    for (const auto& c : cases) EXPECT_EQ(dict::normalize_word(c.in), c.out) << c.in;
}

// Normalisation only trims and maps apostrophes. It never changes case.
TEST(NormalizeWord, KeepsTheCallersLetterCase) { EXPECT_EQ(dict::normalize_word("ENGLISH."), "ENGLISH"); }

TEST(LowerCase, UsesTheFullUnicodeMappingWithoutALocale) {
    EXPECT_EQ(dict::lower_case("Cats"), "cats");
    EXPECT_EQ(dict::lower_case("\u00C9COLE"), "\u00E9cole");
    // Capital I with dot above becomes i and a combining dot (not a Turkish dotless form).
    EXPECT_EQ(dict::lower_case("\u0130"), "i\u0307");
    EXPECT_EQ(dict::lower_case("ISTANBUL"), "istanbul");
    // Final sigma.
    EXPECT_EQ(dict::lower_case("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");
}

// Each suffix rule that applies adds its stem, in rule order. Two rules can give the same stem:
// "stopped" yields "stoppe" twice, and both copies are kept. "Cats" is lower-cased first, and a
// word that is only a suffix, such as "ed", gives nothing.
TEST(StemCandidates, FollowTheSuffixRulesInOrderKeepingDuplicates) {
    using V = std::vector<std::string>;
    struct Case {
        const char* word;
        V stems;
    } cases[] = {
        {"studies", {"study", "studi", "studie"}},
        {"boxes", {"box", "boxe"}},
        {"running", {"runn", "runne", "run"}},
        {"stopped", {"stopp", "stoppe", "stop", "stoppe"}},
        {"used", {"us", "use", "use"}},
        {"bed", {"be", "be"}},
        {"sing", {"se"}},
        {"ed", {}},
        {"cat", {}},
        {"Cats", {"cat"}},
        {"ies", {"ie"}},
        {"ties", {"ty", "ti", "tie"}},
        // Lengths count characters, not bytes: the stem "é" of "éed" is two bytes but one character.
        {"\u00E9ed", {"\u00E9e", "\u00E9e"}},
        {"caf\u00E9\u00E9ing", {"caf\u00E9\u00E9", "caf\u00E9\u00E9e", "caf\u00E9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(dict::stem_candidates(c.word), c.stems) << c.word;
}

// The lower-cased word always comes first, followed by the expanded contraction and then the word
// without its clitic. So "Won't" gives won't, will, wo. A lone clitic such as "'s" yields only
// itself.
TEST(WordCandidates, AddContractionsAndWordsWithoutTheirClitic) {
    using V = std::vector<std::string>;
    struct Case {
        const char* word;
        V candidates;
    } cases[] = {
        {"can't", {"can't", "can", "ca"}},
        {"Won't", {"won't", "will", "wo"}},
        {"cannot", {"cannot", "can"}},
        {"shan't", {"shan't", "shall", "sha"}},
        {"he's", {"he's", "he"}},
        {"isn't", {"isn't", "is"}},
        {"they're", {"they're", "they"}},
        {"we've", {"we've", "we"}},
        {"you'll", {"you'll", "you"}},
        {"I'd", {"i'd", "i"}},
        {"I'm", {"i'm", "i"}},
        {"'s", {"'s"}},
        {"n't", {"n't"}},
        {"a", {"a"}},
        {"word", {"word"}},
    };
    for (const auto& c : cases) EXPECT_EQ(dict::word_candidates(c.word), c.candidates) << c.word;
}

// Lines split at \n, with a \r before the \n dropped. A lone \r stays inside its line. Any line
// containing the computing marker is removed, even when the marker is in the middle of the line.
// Empty lines inside the text are kept, and a trailing empty one is not.
TEST(CleanTranslation, DropsComputingLinesAndJoinsTheRestWithLineFeeds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"n. A\r\n[\u8BA1] B\r\nv. C\r\n", "n. A\nv. C"},
        {"n. A\r\n[\u8BA1] B\r\nv. C", "n. A\nv. C"},
        {"[\u8BA1] only", ""},
        {"[\u8BA1] only\n", ""},
        {"A\n\nB", "A\n\nB"},
        {"A\n", "A"},
        {"", ""},
        {"A\rB", "A\rB"},
        {"n. \u673A\u5668 [\u8BA1]\u7B97\nok", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(dict::clean_translation(c.in), c.out) << c.in;
}
