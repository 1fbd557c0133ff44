/*
 * Tests load_captions, which picks a .json3 caption file from a folder for a video id, checks that
 * it is UTF-8, parses its events and turns them into timed caption lines with word timings. Each
 * test writes files into a ScratchFolder and calls load_captions on it. It then compares either
 * the result, rendered by render to one string per line, or the start of the error text. The
 * groups cover, in order: which file is chosen, UTF-8 checking, the top-level shape, which events
 * are skipped, word timing from segment offsets, even splitting of untimed text, and how lines are
 * ordered and clipped.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "captions/captions.h"
#include "captions/folder.h"

using namespace parlova;
using captions::CaptionLine;
using captions::load_captions;
using scratch::ScratchFolder;

namespace {

// The video id passed to every load_captions call; a file named after it with .en-orig.json3 is
// the video's own track.
constexpr const char* kId = "dQw4w9WgXcQ";

// One line as "start-end 'text': word start-end | word start-end".
std::string render(const CaptionLine& l) {
    // Line times and text come first; for example start 5000, end 8000 and text "Hello world" give
    // "5000-8000 'Hello world':".
    std::string out = fmt::format("{}-{} '{}':", l.start_ms, l.end_ms, l.text);
    // Each word is appended with " |" before all but the first, so the example continues " Hello
    // 5000-5400 | world 5400-8000".
    for (std::size_t i = 0; i < l.words.size(); ++i)
        out += fmt::format("{} {} {}-{}", i ? " |" : "", l.words[i].text, l.words[i].start_ms, l.words[i].end_ms);
    return out;
}

std::vector<std::string> render(const std::vector<CaptionLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(render(l));
    return out;
}

// The lines of a caption file whose "events" array holds the given JSON text.
std::vector<std::string> lines_of_events(const std::string& events) {
    ScratchFolder dir;
    // The events text is spliced into an array inside a top-level object that also has a wireMagic
    // member, so callers pass only comma-separated event objects.
    dir.write(fmt::format("{}.en-orig.json3", kId), R"({"wireMagic":"pb3","events":[)" + events + "]}");
    auto lines = load_captions(dir.path(), kId);
    EXPECT_TRUE(lines.has_value()) << lines.error();
    // On failure a single "<error>" entry is returned, so the comparison with the expected lines
    // still fails, and the message has already been shown by the check above.
    return lines ? render(*lines) : std::vector<std::string>{"<error>"};
}

std::string line_file(const std::string& word) {
    // A one-event file starting at 0 and lasting 10 ms whose only text is the given word. The
    // doubled braces are fmt escapes for literal braces. The file-choice test reads the word back
    // as the line's text to tell which file was used.
    return fmt::format(R"({{"events":[{{"tStartMs":0,"dDurationMs":10,"segs":[{{"utf8":"{}"}}]}}]}})", word);
}

}  // namespace

// As the cases show, the video's own track wins even when other names sort first. Otherwise the
// first name ending exactly in .json3 in byte order is used, with upper case before lower and
// "ab.json3" before "ab.x.json3". Names ending in ".JSON3" or consisting only of ".json3" are
// ignored. A first candidate that cannot be read or parsed is the result, not a reason to try the
// next.
TEST(LoadCaptionsFileChoice, PrefersTheOriginalTrackThenTheFirstJson3NameInByteOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string first_word;  // or the error's start
    } cases[] = {
        {"the id's own track beats other json3 files",
         {{"a.json3", line_file("other")}, {std::string(kId) + ".en-orig.json3", line_file("own")}}, "own"},
        {"a.json3 sorts before b.json3", {{"b.json3", line_file("bee")}, {"a.json3", line_file("ay")}}, "ay"},
        {"upper case sorts before lower case", {{"a.json3", line_file("lower")}, {"B.json3", line_file("upper")}},
         "upper"},
        {"a shorter name sorts before its extension", {{"ab.x.json3", line_file("long")}, {"ab.json3", line_file("short")}},
         "short"},
        {"a damaged first candidate is the answer", {{"a.json3", "{not json"}, {"b.json3", line_file("bee")}},
         "captions are not valid json3: "},
        {"another id's track is just a json3 name",
         {{"zzzzzzzzzzz.en-orig.json3", line_file("z")}, {"y.json3", line_file("y")}}, "y"},
        {"only a wrong-case extension and a dot file", {{"notes.JSON3", line_file("x")}, {".json3", line_file("x")}},
         "this video has no captions"},
        {"an empty folder", {}, "this video has no captions"},
        {"a json3 extension on a folder is still chosen", {{"a.json3/inner", "x"}, {"b.json3", line_file("bee")}},
         "could not read captions: "},
        {"not UTF-8", {{"a.json3", "{\"events\":[{\"tStartMs\":0,\"segs\":[{\"utf8\":\"\xff\"}]}]}"}},
         "could not read captions: "},
        {"trailing text after the value", {{"a.json3", R"({"events":[]} x)"}}, "captions are not valid json3: "},
        {"an empty file", {{"a.json3", ""}}, "captions are not valid json3: "},
    };
    // Each case gets a fresh folder, so files from earlier cases never take part in the choice.
    for (const auto& c : cases) {
        ScratchFolder dir;
        for (const auto& [name, content] : c.files) dir.write(name, content);
        auto lines = load_captions(dir.path(), kId);
        // A successful load must hold the one line of the chosen file, whose text names the
        // winner; a failure is matched only on its leading text, since the cases give just the
        // error's start.
        if (lines) {
            ASSERT_EQ(lines->size(), 1u) << c.what;
            EXPECT_EQ(lines->front().text, c.first_word) << c.what;
        } else {
            EXPECT_TRUE(lines.error().starts_with(c.first_word)) << c.what << ": " << lines.error();
        }
    }
}

// The whole file must be valid UTF-8, including bytes after a NUL that ends the JSON text.
// Otherwise, valid characters and even non-JSON text after that NUL are ignored. The UTF-8 error
// is reported even when the text is also not JSON or needs the general reader. In the last case
// the -0 start makes its event unusable, so "y" is the only line.
TEST(LoadCaptionsUtf8, EveryByteOfTheFileIsCheckedWhereverTheDocumentEnds) {
    const std::string doc = R"({"events":[{"tStartMs":1,"dDurationMs":9,"segs":[{"utf8":"a b"}]}]})";
    // The exact error expected whenever a case holds bytes that are not UTF-8.
    const std::string not_utf8 = "could not read captions: stream did not contain valid UTF-8";
    struct Case {
        const char* what;
        std::string content;
        std::string answer;  // the first line's text, or the error
    } cases[] = {
        {"a document alone", doc, "a b"},
        {"a bad byte after the NUL that ends the document", doc + std::string("\0\xff", 2), not_utf8},
        {"a cut-off character after the NUL", doc + std::string("\0\xC3", 2), not_utf8},
        {"whole characters and junk after the NUL", doc + std::string("\0\xC3\xA9{{", 5), "a b"},
        {"a byte order mark, then a bad byte after the NUL", "\xEF\xBB\xBF" + doc + std::string("\0\xff", 2), not_utf8},
        {"a bad byte in a document that is also not JSON", R"({"events":[{"utf8":")" "\xff" R"("})", not_utf8},
        {"a bad byte in a document the general reader decides",
         R"({"x":123456789012345678901234567890,"events":[{"tStartMs":0,"segs":[{"utf8":")" "\xff" R"("}]}]})", not_utf8},
        {"a bad byte after a document holding -0",
         R"({"events":[{"tStartMs":-0,"segs":[{"utf8":"x"}]},{"tStartMs":3,"segs":[{"utf8":"y"}]}]})" +
             std::string("\0\xff", 2),
         not_utf8},
        {"a document holding -0, then a clean tail", R"({"events":[{"tStartMs":-0,"segs":[{"utf8":"x"}]},{"tStartMs":3,"segs":[{"utf8":"y"}]}]})" +
             std::string("\0z", 2),
         "y"},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        dir.write(std::string(kId) + ".en-orig.json3", c.content);
        auto lines = load_captions(dir.path(), kId);
        // Error cases are recognised by their expected answer and must match the whole message,
        // not just its start.
        if (c.answer == not_utf8) {
            ASSERT_FALSE(lines) << c.what;
            EXPECT_EQ(lines.error(), not_utf8) << c.what;
        } else {
            ASSERT_TRUE(lines) << c.what << ": " << lines.error();
            ASSERT_EQ(lines->size(), 1u) << c.what;
            EXPECT_EQ(lines->front().text, c.answer) << c.what;
        }
    }
}

TEST(LoadCaptionsFileChoice, AFolderThatCannotBeListedHasNoCaptions) {
    ScratchFolder dir;
    // The scratch folder exists but the child named here does not, so listing it fails.
    auto lines = load_captions(dir.path() / "missing", kId);
    ASSERT_FALSE(lines);
    // Unlike an empty folder, which reports that the video has no captions, a folder that cannot
    // be listed gives this prefix followed by further text, as the next check requires.
    EXPECT_TRUE(lines.error().starts_with("no captions for this video: ")) << lines.error();
    EXPECT_GT(lines.error().size(), std::string("no captions for this video: ").size());
}

TEST(LoadCaptionsTopLevel, OnlyAnObjectWithAnEventsArrayHasEvents) {
    struct Case {
        const char* doc;
        bool ok;
    } cases[] = {
        {R"({"events":[]})", true},
        {R"( {"pens":[{}], "events" : [ ] } )", true},
        {R"({})", false},
        {R"({"events":{}})", false},
        {R"({"events":null})", false},
        {R"([])", false},
        {R"("events")", false},
    };
    // Each document is written as the video's own track so it is the file chosen. Accepted
    // documents have no events and so give no lines. All the others give the same error, including
    // an events member that is an object or null.
    for (const auto& c : cases) {
        ScratchFolder dir;
        dir.write(fmt::format("{}.en-orig.json3", kId), c.doc);
        auto lines = load_captions(dir.path(), kId);
        if (c.ok) {
            ASSERT_TRUE(lines) << c.doc << ": " << lines.error();
            EXPECT_TRUE(lines->empty()) << c.doc;
        } else {
            ASSERT_FALSE(lines) << c.doc;
            EXPECT_EQ(lines.error(), "captions have no events") << c.doc;
        }
    }
}

TEST(LoadCaptionsEvents, UnusableEventsAreSkippedAndBadValuesDefault) {
    struct Case {
        const char* what;
        std::string events;
        std::vector<std::string> lines;
    } cases[] = {
        {"an append event with good segments", R"({"tStartMs":0,"dDurationMs":9,"aAppend":1,"segs":[{"utf8":"hi"}]})", {}},
        {"aAppend counts whatever its value",
         R"({"tStartMs":0,"dDurationMs":9,"aAppend":null,"segs":[{"utf8":"hi"}]})", {}},
        {"a fractional start", R"({"tStartMs":1000.5,"dDurationMs":9,"segs":[{"utf8":"hi"}]})", {}},
        {"a negative start", R"({"tStartMs":-5,"dDurationMs":9,"segs":[{"utf8":"hi"}]})", {}},
        {"an exponent start", R"({"tStartMs":1e3,"dDurationMs":9,"segs":[{"utf8":"hi"}]})", {}},
        {"a text start", R"({"tStartMs":"1000","dDurationMs":9,"segs":[{"utf8":"hi"}]})", {}},
        {"a start past 64 bits", R"({"tStartMs":18446744073709551616,"segs":[{"utf8":"hi"}]})", {}},
        {"no start", R"({"dDurationMs":9,"segs":[{"utf8":"hi"}]})", {}},
        {"no segments", R"({"tStartMs":0,"dDurationMs":9})", {}},
        {"segments that are not a list", R"({"tStartMs":0,"dDurationMs":9,"segs":{"utf8":"hi"}})", {}},
        {"not an object", R"(7, "x", null, [])", {}},
        {"no duration gives a zero-length line", R"({"tStartMs":1000,"segs":[{"utf8":"hi there"}]})",
         {"1000-1000 'hi there': hi 1000-1000 | there 1000-1000"}},
        {"a negative duration counts as none", R"({"tStartMs":1000,"dDurationMs":-4,"segs":[{"utf8":"hi"}]})",
         {"1000-1000 'hi': hi 1000-1000"}},
        {"only white space and brackets", R"({"tStartMs":0,"dDurationMs":9,"segs":[{"utf8":" [Music] \n"}]})", {}},
        {"the largest start still counts",
         R"({"tStartMs":18446744073709551615,"segs":[{"utf8":"end"}]})",
         {"18446744073709551615-18446744073709551615 'end': end 18446744073709551615-18446744073709551615"}},
    };
    // An expected empty list means the event made no line at all.
    for (const auto& c : cases) EXPECT_EQ(lines_of_events(c.events), c.lines) << c.what;
}

// When a segment carries tOffsetMs, each segment becomes one word, even if it holds several,
// starting at the event start plus its offset and ending where the next word starts. The last word
// ends at the event end. For hello world, start 5000, offsets 0 and 400 and duration 3000 give
// Hello 5000-5400 and world 5400-8000. Dropped segments leave no gap, and file order is kept even
// when a word then ends before it starts.
TEST(LoadCaptionsWordTimed, SegmentsBecomeWordsThatEndWhereTheNextStarts) {
    struct Case {
        const char* what;
        std::string events;
        std::vector<std::string> lines;
    } cases[] = {
        {"hello world",
         R"({"tStartMs":5000,"dDurationMs":3000,"segs":[{"utf8":"Hello"},{"utf8":" world","tOffsetMs":400},{"utf8":"\n"}]})",
         {"5000-8000 'Hello world': Hello 5000-5400 | world 5400-8000"}},
        {"a leading >> is dropped with its space",
         R"({"tStartMs":0,"dDurationMs":1000,"segs":[{"utf8":">> So","tOffsetMs":0},{"utf8":" what","tOffsetMs":300}]})",
         {"0-1000 'So what': So 0-300 | what 300-1000"}},
        {"bracketed and blank segments leave no gap, a lone [ stays",
         R"({"tStartMs":0,"dDurationMs":1000,"segs":[{"utf8":"a","tOffsetMs":0},{"utf8":" [Music]","tOffsetMs":100},
            {"utf8":"   ","tOffsetMs":200},{"utf8":" [","tOffsetMs":300},{"utf8":" b","tOffsetMs":400}]})",
         {"0-1000 'a [ b': a 0-300 | [ 300-400 | b 400-1000"}},
        {"offsets 0, 800, 300 keep file order",
         R"({"tStartMs":0,"dDurationMs":2000,"segs":[{"utf8":"one","tOffsetMs":0},{"utf8":"two","tOffsetMs":800},{"utf8":"three","tOffsetMs":300}]})",
         {"0-2000 'one two three': one 0-800 | two 800-300 | three 300-2000"}},
        {"a bad offset counts as zero but still marks word timing",
         R"({"tStartMs":100,"dDurationMs":900,"segs":[{"utf8":"x y","tOffsetMs":-3},{"utf8":"z","tOffsetMs":500}]})",
         {"100-1000 'x y z': x y 100-600 | z 600-1000"}},
        {"a segment that is not an object gives no word",
         R"({"tStartMs":0,"dDurationMs":900,"segs":[{"utf8":"a","tOffsetMs":0},5,{"utf8":7},{"utf8":"b","tOffsetMs":50}]})",
         {"0-900 'a b': a 0-50 | b 50-900"}},
        {"Unicode white space is trimmed, other invisible marks are not",
         "{\"tStartMs\":0,\"dDurationMs\":100,\"segs\":[{\"utf8\":\"\xE3\x80\x80\xC2\xA0word\xE2\x80\xA8\",\"tOffsetMs\":0},"
         "{\"utf8\":\"\xE2\x80\x8Bzw\",\"tOffsetMs\":10}]}",
         {"0-100 'word \xE2\x80\x8Bzw': word 0-10 | \xE2\x80\x8Bzw 10-100"}},
        {"words on either side of the short text length keep every byte",
         R"({"tStartMs":0,"dDurationMs":300,"segs":[{"utf8":" ABCDEFGHIJKLMNO","tOffsetMs":0},{"utf8":" PQRSTUVWXYZ01234","tOffsetMs":100},{"utf8":" 5","tOffsetMs":200}]})",
         {"0-300 'ABCDEFGHIJKLMNO PQRSTUVWXYZ01234 5': ABCDEFGHIJKLMNO 0-100 | PQRSTUVWXYZ01234 100-200 | 5 200-300"}},
    };
    // Every case is compared as the full rendered list, so both the joined line text and each
    // word's times must match.
    for (const auto& c : cases) EXPECT_EQ(lines_of_events(c.events), c.lines) << c.what;
}

// Without any tOffsetMs, segments are joined with no separator and brackets with their contents
// are removed, nested or unclosed. A leading >> word is dropped, and the text is split on white
// space into words that share the duration evenly. Boundaries are start plus duration times k over
// the word count, rounded down: three words over 1000 ms from 1000 give 1000-1333, 1333-1666 and
// 1666-2000.
TEST(LoadCaptionsEvenSplit, LineTimedTextIsSpreadEvenlyOverItsEvent) {
    struct Case {
        const char* what;
        std::string events;
        std::vector<std::string> lines;
    } cases[] = {
        {"three words over a second",
         R"({"tStartMs":1000,"dDurationMs":1000,"segs":[{"utf8":"one two"},{"utf8":" three"}]})",
         {"1000-2000 'one two three': one 1000-1333 | two 1333-1666 | three 1666-2000"}},
        {"brackets go, then the >> that the trim brings to the front",
         R"({"tStartMs":0,"dDurationMs":200,"segs":[{"utf8":"[Music] >>"},{"utf8":" yes we [Applause]"}]})",
         {"0-200 'yes we': yes 0-100 | we 100-200"}},
        {"a lone ] is a word of its own",
         R"({"tStartMs":0,"dDurationMs":300,"segs":[{"utf8":"yes ] no"}]})",
         {"0-300 'yes ] no': yes 0-100 | ] 100-200 | no 200-300"}},
        {"nested brackets and an unclosed [",
         R"({"tStartMs":0,"dDurationMs":100,"segs":[{"utf8":"a [b [c] d] e [f"}]})",
         {"0-100 'a e': a 0-50 | e 50-100"}},
        {"zero duration puts every word at the start",
         R"({"tStartMs":700,"dDurationMs":0,"segs":[{"utf8":"a b c"}]})",
         {"700-700 'a b c': a 700-700 | b 700-700 | c 700-700"}},
        {"a >> inside the text stays",
         R"({"tStartMs":0,"dDurationMs":100,"segs":[{"utf8":"a >> b"}]})",
         {"0-100 'a >> b': a 0-33 | >> 33-66 | b 66-100"}},
        {"embedded line breaks and Unicode spaces split words",
         "{\"tStartMs\":0,\"dDurationMs\":40,\"segs\":[{\"utf8\":\"x\\ny\xE2\x80\x83z\xE3\x80\x80w\"}]}",
         {"0-40 'x y z w': x 0-10 | y 10-20 | z 20-30 | w 30-40"}},
        {"non-object and non-text segments add nothing",
         R"({"tStartMs":0,"dDurationMs":100,"segs":[1,{"utf8":null},{"utf8":"ok"},{"x":1}]})",
         {"0-100 'ok': ok 0-100"}},
        {"a lone segment is trimmed and loses its leading >> like a text built from several",
         R"({"tStartMs":0,"dDurationMs":200,"segs":[{"utf8":" \n >>  so   we\n "}]})",
         {"0-200 'so we': so 0-100 | we 100-200"}},
        {"a >> of its own goes, the next one stays",
         R"({"tStartMs":0,"dDurationMs":200,"segs":[{"utf8":">> >>a b"}]})",
         {"0-200 '>>a b': >>a 0-100 | b 100-200"}},
        {"a word split over two segments is one word",
         R"({"tStartMs":0,"dDurationMs":200,"segs":[{"utf8":"hel"},{"utf8":"lo world"}]})",
         {"0-200 'hello world': hello 0-100 | world 100-200"}},
        {"words of every short length keep every byte",
         R"({"tStartMs":0,"dDurationMs":1100,"segs":[{"utf8":"a bc def ghij klmnopq rstuvwxy z12345678 ABCDEFGHIJKLMNO PQRSTUVWXYZ01234 56789abcdefghijkl é"}]})",
         {"0-1100 'a bc def ghij klmnopq rstuvwxy z12345678 ABCDEFGHIJKLMNO PQRSTUVWXYZ01234 56789abcdefghijkl é': "
          "a 0-100 | bc 100-200 | def 200-300 | ghij 300-400 | klmnopq 400-500 | rstuvwxy 500-600 | z12345678 600-700 | "
          "ABCDEFGHIJKLMNO 700-800 | PQRSTUVWXYZ01234 800-900 | 56789abcdefghijkl 900-1000 | é 1000-1100"}},
    };
    // With zero duration every share of the duration is zero, so every boundary lands on the
    // start.
    for (const auto& c : cases) EXPECT_EQ(lines_of_events(c.events), c.lines) << c.what;
}

// Lines are ordered by start, keeping file order for equal starts. Each line's end is then cut to
// the next line's start and raised to its last word's start if that is later. In the two-word case
// both lines start at 1000: the first is cut to 1000, then raised to 1250 where b starts, and b's
// own end also becomes 1250.
TEST(LoadCaptionsLines, LinesAreSortedStablyClippedAtTheNextStartAndStretchedToTheirLastWord) {
    struct Case {
        const char* what;
        std::string events;
        std::vector<std::string> lines;
    } cases[] = {
        {"equal starts keep file order; the first ends at its own last word",
         R"({"tStartMs":1000,"dDurationMs":500,"segs":[{"utf8":"first"}]},
            {"tStartMs":1000,"dDurationMs":500,"segs":[{"utf8":"second"}]})",
         {"1000-1000 'first': first 1000-1000", "1000-1500 'second': second 1000-1500"}},
        {"equal starts with two words: stretched to the last word's start",
         R"({"tStartMs":1000,"dDurationMs":500,"segs":[{"utf8":"a b"}]},
            {"tStartMs":1000,"dDurationMs":500,"segs":[{"utf8":"c"}]})",
         {"1000-1250 'a b': a 1000-1250 | b 1250-1250", "1000-1500 'c': c 1000-1500"}},
        {"an overlapping event is cut at the next start",
         R"({"tStartMs":0,"dDurationMs":5000,"segs":[{"utf8":"long"}]},
            {"tStartMs":3000,"dDurationMs":1000,"segs":[{"utf8":"next"}]})",
         {"0-3000 'long': long 0-3000", "3000-4000 'next': next 3000-4000"}},
        {"a last word after the event end stretches the line",
         R"({"tStartMs":1000,"dDurationMs":100,"segs":[{"utf8":"a","tOffsetMs":0},{"utf8":"b","tOffsetMs":500}]})",
         {"1000-1500 'a b': a 1000-1500 | b 1500-1500"}},
        {"events out of order are sorted by their first word",
         R"({"tStartMs":5000,"dDurationMs":100,"segs":[{"utf8":"late"}]},
            {"tStartMs":1000,"dDurationMs":100,"segs":[{"utf8":"early"}]})",
         {"1000-1100 'early': early 1000-1100", "5000-5100 'late': late 5000-5100"}},
        {"every event a line, past the room first set aside for half of them, between events that make none",
         R"({"tStartMs":0,"dDurationMs":100,"segs":[{"utf8":"one long enough to leave the short text"}]},
            {"tStartMs":50,"aAppend":1,"segs":[{"utf8":"\n"}]},
            {"tStartMs":100,"dDurationMs":100,"segs":[{"utf8":"two","tOffsetMs":0},{"utf8":" words","tOffsetMs":60}]},
            {"tStartMs":200,"dDurationMs":100,"segs":[{"utf8":"three"}]},
            {"tStartMs":300,"dDurationMs":100,"segs":[{"utf8":"four"}]})",
         {"0-100 'one long enough to leave the short text': one 0-12 | long 12-25 | enough 25-37 | to 37-50 | "
          "leave 50-62 | the 62-75 | short 75-87 | text 87-100",
          "100-200 'two words': two 100-160 | words 160-200", "200-300 'three': three 200-300", "300-400 'four': four 300-400"}},
        {"a gap between lines stays",
         R"({"tStartMs":0,"dDurationMs":100,"segs":[{"utf8":"a"}]},{"tStartMs":900,"dDurationMs":100,"segs":[{"utf8":"b"}]})",
         {"0-100 'a': a 0-100", "900-1000 'b': b 900-1000"}},
    };
    // The long case puts an aAppend event, which makes no line, among real ones and yields more
    // lines than half the events, so the output must keep growing correctly.
    for (const auto& c : cases) EXPECT_EQ(lines_of_events(c.events), c.lines) << c.what;
}
