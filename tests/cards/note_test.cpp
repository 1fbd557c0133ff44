#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/note.h"
#include "download/library.h"

namespace parlova::cards {
namespace {

// A span over one line whose words are the space-separated pieces of text.
captions::SentenceSpan span_of(const std::string& text, std::int64_t start_ms = 83456, std::size_t offset = 0,
                               std::vector<std::string> before = {}) {
    captions::SentenceSpan span;
    span.text = text;
    span.start_ms = start_ms;
    span.end_ms = start_ms + 2000;
    for (auto& w : before) span.words.push_back({w, 0, 0});
    size_t start = 0;
    while (start <= text.size()) {
        auto sp = text.find(' ', start);
        auto piece = text.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
        if (!piece.empty()) span.words.push_back({piece, 0, 0});
        if (sp == std::string::npos) break;
        start = sp + 1;
    }
    span.offset = offset;
    return span;
}

Pick pick_of(std::string word, std::optional<std::uint64_t> at = std::nullopt) {
    return Pick{"dQw4w9WgXcQ", 12, std::move(word), at};
}

dict::Gloss gloss_of(std::string lemma, bool ielts = false) {
    dict::Gloss g;
    g.word = lemma;
    g.lemma = std::move(lemma);
    g.phonetic = " m\u0251\u02D0k\u026At ";
    g.translation = "n. \u5E02\u573A";
    g.definition = "a place where goods are sold";
    g.ielts = ielts;
    return g;
}

TEST(BuildNote, WritesEveryMemberAndFieldInByteOrder) {
    auto note = build_note(pick_of("Market", 1), span_of("the market is open."), gloss_of("market", true),
                           media_name("dQw4w9WgXcQ", 12));
    // Word is lowercased, and Lemma is empty because it equals the word. Phonetic is trimmed and
    // position 1 is bolded. 83456 ms links as t=83s and shows as 1:23, the href's & becomes &amp;,
    // and members come in byte order.
    EXPECT_EQ(note.dump(),
              "{\"deckName\":\"English (Parlova)\",\"fields\":{"
              "\"Audio\":\"[sound:parlova_dQw4w9WgXcQ_12.mp3]\","
              "\"Definition\":\"a place where goods are sold\","
              "\"Lemma\":\"\","
              "\"Phonetic\":\"m\u0251\u02D0k\u026At\","
              "\"Sentence\":\"the <b class=\\\"w\\\">market</b> is open.\","
              "\"Source\":\"<a href=\\\"" + std::string(download::kWatchPage) + "?v=dQw4w9WgXcQ&amp;t=83s\\\">\u25B6 YouTube 1:23</a>\","
              "\"Translation\":\"n. \u5E02\u573A\","
              "\"Word\":\"market\"},"
              "\"modelName\":\"Parlova Recognition\",\"options\":{\"allowDuplicate\":false},"
              "\"tags\":[\"parlova\",\"ielts\"]}");
}

TEST(BuildNote, ShowsTheLemmaOnlyWhenItDiffersFromTheWord) {
    struct Case {
        std::string word, lemma, shown;
    };
    // The lemma is trimmed and lowercased before comparing, so A<B matches a<b, while café is
    // shown because it differs from cafés.
    const Case cases[] = {
        {"Market", "market", ""},
        {"went", "Go", "go"},
        {"went", "  ", ""},
        {"a<b", "A<B", ""},
        {"Caf\u00C9s", " caf\u00E9 ", "caf\u00E9"},
    };
    for (const auto& c : cases) {
        auto note = build_note(pick_of(c.word), span_of("x"), gloss_of(c.lemma), "m.mp3");
        EXPECT_EQ(note["fields"]["Lemma"], c.shown) << c.word << " / " << c.lemma;
    }
}

TEST(BuildNote, JoinsAndEscapesTheDictionaryLines) {
    auto gloss = gloss_of("price");
    // Blank lines are dropped, kept lines trimmed, HTML characters escaped, and the remaining
    // lines joined with <br>.
    gloss.translation = "n. price\n\n   \n";
    gloss.definition = "  less than <10 & more\r\nsecond line  ";
    auto note = build_note(pick_of("price"), span_of("x"), gloss, "m.mp3");
    EXPECT_EQ(note["fields"]["Translation"], "n. price");
    EXPECT_EQ(note["fields"]["Definition"], "less than &lt;10 &amp; more<br>second line");
}

TEST(BuildNote, MarksThePickedPositionKeepingPunctuationOutsideTheBold) {
    struct Case {
        std::string text;
        std::uint64_t at;
        std::string sentence;
    };
    // Positions count space-split tokens. In "go, go, go" position 1 is the second go. In "a -- b"
    // the token -- has no letters, so an empty bold follows it. Position 3 of a three-word line
    // marks nothing.
    const Case cases[] = {
        {"she said \u201cHello,\u201d twice", 2, "she said \u201c<b class=\"w\">Hello</b>,\u201d twice"},
        {"go, go, go", 1, "go, <b class=\"w\">go</b>, go"},
        {"a -- b", 1, "a --<b class=\"w\"></b> b"},
        {"x < y", 0, "<b class=\"w\">x</b> &lt; y"},
        {"past the end", 3, "past the end"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        auto note = build_note(pick_of("w", c.at), span_of(c.text), std::nullopt, "m.mp3");
        EXPECT_EQ(note["fields"]["Sentence"], c.sentence) << c.text;
    }
    // The position counts from the picked line, after the words of the lines before it.
    auto note = build_note(pick_of("w", 1), span_of("c d", 0, 2, {"a", "b"}), std::nullopt, "m.mp3");
    EXPECT_EQ(note["fields"]["Sentence"], "a b c <b class=\"w\">d</b>");
    // Even the largest 64-bit position leaves the sentence unmarked.
    auto huge = build_note(pick_of("w", UINT64_MAX), span_of("c d", 0, 2, {"a", "b"}), std::nullopt, "m.mp3");
    EXPECT_EQ(huge["fields"]["Sentence"], "a b c d");
}

TEST(BuildNote, MarksTheFirstMatchingTokenWhenNoPositionIsKnown) {
    struct Case {
        std::string word, text, sentence;
    };
    // Matching is by whole token, ignoring case and surrounding quotes or punctuation. The cat
    // inside concatenate is skipped for the later cat. A straight apostrophe in the pick matches a
    // curly one in the text. Runs of spaces come out as one space.
    const Case cases[] = {
        {"market", "The Market,  the market.", "The <b class=\"w\">Market</b>, the market."},
        {"well-known", "a well-known face", "a well-known face"},
        {"?!", "what?! no", "what?! no"},
        {"don't", "I  \u2018don\u2019t\u2019 know", "I \u2018<b class=\"w\">don\u2019t</b>\u2019 know"},
        {"rock", "'rock' & \"roll\"", "'<b class=\"w\">rock</b>' &amp; &quot;roll&quot;"},
        {"tis", "\u2019tis true", "\u2019<b class=\"w\">tis</b> true"},
        {"cat", "concatenate cat", "concatenate <b class=\"w\">cat</b>"},
        {"cat", " \t", ""},
    };
    for (const auto& c : cases) {
        auto note = build_note(pick_of(c.word), span_of(c.text), std::nullopt, "m.mp3");
        EXPECT_EQ(note["fields"]["Sentence"], c.sentence) << c.word << " in " << c.text;
    }
}

TEST(BuildNote, KeepsAPunctuationOnlyWordAsTypedButLowerCased) {
    // The word is trimmed and HTML-escaped even when it has no letters.
    auto note = build_note(pick_of("  ?!  "), span_of("what?! no"), std::nullopt, "m.mp3");
    EXPECT_EQ(note["fields"]["Word"], "?!");
    auto escaped = build_note(pick_of(" <&> "), span_of("x"), std::nullopt, "m.mp3");
    EXPECT_EQ(escaped["fields"]["Word"], "&lt;&amp;&gt;");
}

TEST(BuildNote, TagsWhatTheDictionarySaid) {
    auto span = span_of("x");
    // Without a gloss the note is tagged no-gloss and its dictionary fields are empty strings;
    // with a gloss, ielts is added only when the gloss says so.
    EXPECT_EQ(build_note(pick_of("x"), span, std::nullopt, "m")["tags"], Json::array({"parlova", "no-gloss"}));
    EXPECT_EQ(build_note(pick_of("x"), span, gloss_of("x", true), "m")["tags"], Json::array({"parlova", "ielts"}));
    EXPECT_EQ(build_note(pick_of("x"), span, gloss_of("x", false), "m")["tags"], Json::array({"parlova"}));
    auto bare = build_note(pick_of("x"), span, std::nullopt, "m")["fields"];
    for (auto key : {"Phonetic", "Translation", "Definition", "Lemma"}) EXPECT_EQ(bare[key], "") << key;
}

TEST(SourceLink, LinksToTheWholeSecondAndShowsMinutesAndSeconds) {
    struct Case {
        std::int64_t ms;
        std::string t, shown;
    };
    // Seconds are floored, not rounded: 59999 ms gives 59s and 0:59. Minutes go past 59, as in
    // 62:03 for 3723 s.
    const Case cases[] = {
        {0, "0s", "0:00"},
        {83456, "83s", "1:23"},
        {62 * 60000 + 3000, "3723s", "62:03"},
        {59999, "59s", "0:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_link("abc", c.ms), "<a href=\"" + std::string(download::kWatchPage) + "?v=abc&amp;t=" + c.t +
                                                "\">\u25B6 YouTube " + c.shown + "</a>");
    }
}

TEST(MediaName, NamesTheClipOfALine) { EXPECT_EQ(media_name("dQw4w9WgXcQ", 12), "parlova_dQw4w9WgXcQ_12.mp3"); }

}  // namespace
}  // namespace parlova::cards
