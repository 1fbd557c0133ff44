// The look-up on small packs written by the tests: candidates, `forms`, stems, the IELTS rule,
// the translation clean-up and the `Gloss` it answers.
#include <gtest/gtest.h>

#include "dict/dict.h"
#include "dict/fixture_pack.h"
#include "dict/lookup.h"
#include "dict/pack.h"
#include "dict/text.h"

using namespace parlova;
using dict_fixture::Form;
using dict_fixture::Word;

namespace {

// A `Dict` holding a fixture pack.
class PackDict {
public:
    PackDict(const std::vector<Word>& words, const std::vector<Form>& forms = {}) {
        dict_fixture::write_pack(dir_.path() / "en-zh.sqlite", words, forms);
        auto pack = dict::open_pack(dir_.path() / "en-zh.sqlite");
        if (!pack) throw std::runtime_error(pack.error());
        dict_.pack = *pack;
    }
    struct RawSql {
        explicit RawSql() = default;
    };
    // A pack made by raw SQL, for rows the fixture writer cannot make.
    PackDict(RawSql, const std::string& sql) {
        dict_fixture::write_sql(dir_.path() / "en-zh.sqlite", sql);
        auto pack = dict::open_pack(dir_.path() / "en-zh.sqlite");
        if (!pack) throw std::runtime_error(pack.error());
        dict_.pack = *pack;
    }
    dict::Dict& get() { return dict_; }
    // The lemma found for a word, or "-" when nothing is found.
    std::string lemma_of(std::string_view word) {
        auto g = dict::lookup_word(dict_, word);
        return g ? g->lemma : "-";
    }

private:
    dict_fixture::ScratchDir dir_;
    dict::Dict dict_;
};

}  // namespace

TEST(LookupWord, AnswersTheGlossWithItsKeysInOrder) {
    PackDict d({{"hello", "h\u0259\u02C8l\u0259\u028A", "int. \u4F60\u597D\r\n[\u8BA1] \u95EE\u5019\r\nn. \u62DB\u547C",
                 "a greeting", "zk gk", ""}});
    auto g = dict::lookup_word(d.get(), "\u2018Hello\u2019");
    ASSERT_TRUE(g);
    EXPECT_EQ(dict::to_json(*g).dump(),
              R"({"word":"Hello","lemma":"hello","phonetic":"həˈləʊ","translation":"int. 你好\nn. 招呼",)"
              R"("definition":"a greeting","ielts":false})");
}

TEST(LookupWord, FindsNothingWithoutAPackOrForPunctuation) {
    dict::Dict empty;
    EXPECT_FALSE(dict::lookup_word(empty, "hello"));
    PackDict d({{"hello"}});
    EXPECT_FALSE(dict::lookup_word(d.get(), "\u2014"));
    EXPECT_FALSE(dict::lookup_word(d.get(), "..."));
    EXPECT_FALSE(dict::lookup_word(d.get(), "nothing"));
}

TEST(LookupWord, GoesThroughFormsBeforeStemsAndKeepsTheCallersCase) {
    PackDict d({{"cat"}, {"cattle"}}, {{"cats", "cattle"}});
    auto g = dict::lookup_word(d.get(), "Cats");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->word, "Cats");
    EXPECT_EQ(g->lemma, "cattle");
}

TEST(LookupWord, FallsBackOnSuffixStems) {
    PackDict d({{"cat"}, {"study"}, {"stop"}});
    EXPECT_EQ(d.lemma_of("cats"), "cat");
    EXPECT_EQ(d.lemma_of("Studies"), "study");
    EXPECT_EQ(d.lemma_of("stopped"), "stop");
}

TEST(LookupWord, TriesContractionsBeforeTheWordWithoutItsClitic) {
    PackDict both({{"can"}, {"ca"}});
    EXPECT_EQ(both.lemma_of("can't"), "can");
    EXPECT_EQ(both.lemma_of("Can\u2019t"), "can");
    PackDict clitic_only({{"ca"}});
    EXPECT_EQ(clitic_only.lemma_of("can't"), "ca");
    PackDict won({{"will"}, {"wo"}});
    EXPECT_EQ(won.lemma_of("won't"), "will");
    PackDict is({{"is"}});
    EXPECT_EQ(is.lemma_of("isn't"), "is");
    EXPECT_EQ(is.lemma_of("is's"), "is");
}

TEST(LookupWord, CandidatesGoThroughFormsButStemsDoNot) {
    // "he" is reached through the clitic and then `forms`.
    PackDict forms_of_candidate({{"him"}}, {{"he", "him"}});
    EXPECT_EQ(forms_of_candidate.lemma_of("he's"), "him");
    // The stem "cat" of "cats" has a `forms` row but no `words` row: stems are not looked up there.
    PackDict forms_of_stem({{"feline"}}, {{"cat", "feline"}});
    EXPECT_EQ(forms_of_stem.lemma_of("cats"), "-");
}

TEST(LookupWord, TakesStemsOfTheWholeLowerCasedWordOnly) {
    // "cats'll" gives the candidate "cats", whose stem "cat" is never tried, and "cats'll" itself
    // ends with no stem suffix, so nothing is found.
    PackDict d({{"cat"}});
    EXPECT_EQ(d.lemma_of("cats"), "cat");
    EXPECT_EQ(d.lemma_of("cats'll"), "-");
    // The stems of the whole word are tried: "cats'd" ends with "d", whose stem is "cats'".
    PackDict whole({{"cat"}, {"cats'"}});
    EXPECT_EQ(whole.lemma_of("cats'd"), "cats'");
}

TEST(LookupWord, TakesOnlyRowsWhoseSixColumnsAreText) {
    PackDict d(PackDict::RawSql(),
        "CREATE TABLE words (word, phonetic, translation, definition, tag, exchange);"
        "CREATE TABLE forms (form, lemma);"
        "INSERT INTO words VALUES ('cats', NULL, '', '', '', '');"
        "INSERT INTO words VALUES ('cat', '', '', '', '', '');"
        "INSERT INTO words VALUES ('dogs', '', 12, '', '', '');"
        "INSERT INTO words VALUES ('dog', '', '', '', '', '');"
        "INSERT INTO words VALUES ('bad', '', CAST(x'ff' AS TEXT), '', '', '');"
        "INSERT INTO words VALUES ('mice', '', '', '', '', x'00');"
        "INSERT INTO forms VALUES ('mice', NULL);"
        "INSERT INTO forms VALUES ('geese', 'goose');"
        "INSERT INTO forms VALUES ('geese', 'cat');");
    EXPECT_EQ(d.lemma_of("cats"), "cat");  // the NULL row counts as none; the stem finds "cat"
    EXPECT_EQ(d.lemma_of("dogs"), "dog");
    EXPECT_EQ(d.lemma_of("bad"), "-");    // not UTF-8
    EXPECT_EQ(d.lemma_of("mice"), "-");   // blob column, NULL lemma
    EXPECT_EQ(d.lemma_of("geese"), "-");  // the first `forms` row names a lemma without a row
}

TEST(LookupWord, CleansTheTranslationOfComputingLines) {
    PackDict d({{"a", "", "A\r\nB [\u8BA1]\r\nC\r\n"}, {"b", "", "[\u8BA1] \u7A0B\u5E8F"}});
    EXPECT_EQ(dict::lookup_word(d.get(), "a")->translation, "A\nC");
    EXPECT_EQ(dict::lookup_word(d.get(), "b")->translation, "");
}

TEST(IeltsRule, DecidesFromTheTagsAndTheZkEntriesNamedByStems) {
    struct Case {
        const char* name;
        std::vector<Word> words;
        const char* headword;
        bool ielts;
    } cases[] = {
        {"ielts alone", {{"word", "", "", "", "ielts"}}, "word", true},
        {"ielts among others", {{"word", "", "", "", " cet4\u3000ielts  gre "}}, "word", true},
        {"ielts and zk", {{"word", "", "", "", "zk ielts"}}, "word", false},
        {"no ielts", {{"word", "", "", "", "cet4 IELTS ieltsx"}}, "word", false},
        {"inflected form of a zk entry",
         {{"running", "", "", "", "ielts"}, {"run", "", "", "", "zk gk", "p:ran/i:running/3:runs"}}, "running", false},
        {"exchange compared without ASCII case",
         {{"running", "", "", "", "ielts"}, {"run", "", "", "", "zk", "i:Running"}}, "running", false},
        {"stem entry not tagged zk",
         {{"running", "", "", "", "ielts"}, {"run", "", "", "", "gk", "i:running"}}, "running", true},
        {"zk stem entry without the form",
         {{"running", "", "", "", "ielts"}, {"run", "", "", "", "zk", "p:ran/running/i:runnings"}}, "running", true},
        {"only the text after the first colon counts",
         {{"running", "", "", "", "ielts"}, {"run", "", "", "", "zk", "x:i:running"}}, "running", true},
    };
    for (auto& c : cases) {
        PackDict d(c.words);
        auto g = dict::lookup_word(d.get(), c.headword);
        ASSERT_TRUE(g) << c.name;
        EXPECT_EQ(g->ielts, c.ielts) << c.name;
    }
}

TEST(IeltsOf, AnswersEachRawWordOnceAsSentInFirstOccurrenceOrder) {
    PackDict d({{"word", "", "", "", "ielts"}, {"x", "", "", "", "zk"}});
    using V = std::vector<std::string>;
    EXPECT_EQ(dict::ielts_of_blocking(d.get(), {"Word", "word", "Word", "x"}), (V{"Word", "word"}));
    EXPECT_EQ(dict::ielts_of_blocking(d.get(), {"x", "(word,", "WORD!", "\u2014", "word,", "(word,"}),
              (V{"(word,", "WORD!", "word,"}));
    EXPECT_EQ(dict::ielts_of_blocking(d.get(), {}), V{});
    dict::Dict empty;
    EXPECT_EQ(dict::ielts_of_blocking(empty, {"word"}), V{});
}
