// The json3 reader on documents that are odd but valid JSON, the real files' whole answers, and the
// watch answer written as text.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "captions/captions.h"
#include "captions/folder.h"

using namespace parlova;
using captions::CaptionLine;
using scratch::ScratchFolder;

namespace {

// The same fixture folder the corpus test reads from.
const std::filesystem::path kCorpus = std::filesystem::path(PARLOVA_FIXTURES_DIR) / "json3";

// The lines as "[start-end 'text': word start-end | ...]" one after the other, or "ERR " and the error.
std::string render(const std::expected<std::vector<CaptionLine>, std::string>& lines) {
    // Errors render with an ERR prefix, so the odd-document cases can compare only the start of an
    // error message.
    if (!lines) return "ERR " + lines.error();
    std::string out;
    for (const auto& l : *lines) {
        // Line text is quoted, and each word follows as text start-end, separated by |, so an
        // expected string shows every boundary. For example, one word yo at 5 renders as [5-5
        // 'yo': yo 5-5].
        out += fmt::format("[{}-{} '{}':", l.start_ms, l.end_ms, l.text);
        for (std::size_t k = 0; k < l.words.size(); ++k)
            out += fmt::format("{} {} {}-{}", k ? " |" : "", l.words[k].text, l.words[k].start_ms, l.words[k].end_ms);
        out += "]";
    }
    return out;
}

// Wraps a comma-separated event list in a top-level object with an events array; events("") is a
// document with an empty list.
std::string events(const std::string& list) { return R"({"wireMagic":"pb3","events":[)" + list + "]}"; }

// FNV-1a, 64 bits: a short fingerprint of a long answer.
std::uint64_t fingerprint(std::string_view text) {
    // These are the 64-bit FNV offset basis and prime. Each byte is xor-ed in before the multiply,
    // which is what makes this FNV-1a.
    std::uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Builds the watch answer's input: a video path, the lines behind a shared pointer to a const
// list, and the flags.
captions::WatchData watch_of(std::vector<CaptionLine> lines, captions::Flags flags, std::string video = "/v/x.mp4") {
    return {std::move(video), std::make_shared<const std::vector<CaptionLine>>(std::move(lines)), std::move(flags)};
}

}  // namespace

// The expected timings follow one rule. A line spans tStartMs to tStartMs plus dDurationMs, or
// only its start when no duration is given. With word offsets, a word starts at the start plus its
// offset and ends where the next word begins. Without offsets, the text is split at spaces and
// word k starts at start + duration*k/n; for example, 10 ms over three words from 5 gives 5, 8 and
// 11, ending at 15.
TEST(Json3OddDocuments, ReadAsTheDocumentReaderAlwaysReadThem) {
    struct Case {
        const char* what;
        std::string doc;
        std::string expected;  // the rendered lines, or "ERR " and the start of the error
    } cases[] = {
        {"a start of -0 is a negative number",
         events(R"({"tStartMs":-0,"dDurationMs":9,"segs":[{"utf8":"hi"}]},{"tStartMs":5,"segs":[{"utf8":"yo"}]})"),
         "[5-5 'yo': yo 5-5]"},
        {"an offset of -0 counts as zero",
         events(R"({"tStartMs":10,"dDurationMs":90,"segs":[{"utf8":"a","tOffsetMs":-0},{"utf8":"b","tOffsetMs":40}]})"),
         "[10-100 'a b': a 10-50 | b 50-100]"},
        {"-0 inside a text is only text",
         events(R"({"tStartMs":0,"dDurationMs":90,"segs":[{"utf8":"won 3-0 today"}]})"),
         "[0-90 'won 3-0 today': won 0-30 | 3-0 30-60 | today 60-90]"},
        {"integers past 64 bits anywhere leave the rest of the file readable",
         events(R"({"tStartMs":1,"dDurationMs":9,"segs":[{"utf8":"kept"}],"x":123456789012345678901234567890},)"
                R"({"tStartMs":18446744073709551616,"segs":[{"utf8":"gone"}]},)"
                R"({"tStartMs":-9223372036854775809,"segs":[{"utf8":"gone"}]})"),
         "[1-10 'kept': kept 1-10]"},
        {"a repeated key counts with its last value",
         events(R"({"tStartMs":"x","tStartMs":100,"segs":{},"segs":[{"utf8":"one","utf8":"two"}],"dDurationMs":5,"dDurationMs":50})"),
         "[100-150 'two': two 100-150]"},
        {"a repeated events list counts with its last value",
         R"({"events":[{"tStartMs":0,"segs":[{"utf8":"first"}]}],"events":[{"tStartMs":0,"segs":[{"utf8":"second"}]}]})",
         "[0-0 'second': second 0-0]"},
        {"escapes in keys and texts are decoded",
         events(R"({"t\u0053tartMs":7,"dDurationMs":3,"s\u0065gs":[{"\u0075tf8":"esc\u00e9 \"q\" \\ \u0001x"}]})"),
         "[7-10 'esc\xC3\xA9 \"q\" \\ \x01x': esc\xC3\xA9 7-7 | \"q\" 7-8 | \\ 8-9 | \x01x 9-10]"},
        {"an escaped NUL stays in the text",
         events(R"({"tStartMs":0,"dDurationMs":9,"segs":[{"utf8":"a\u0000b c"}]})"),
         std::string("[0-9 'a") + '\0' + "b c': a" + '\0' + "b 0-4 | c 4-9]"},
        {"a surrogate pair is one character",
         events(R"({"tStartMs":0,"dDurationMs":9,"segs":[{"utf8":"\ud834\udd1e clef"}]})"),
         "[0-9 '\xF0\x9D\x84\x9E clef': \xF0\x9D\x84\x9E 0-4 | clef 4-9]"},
        {"a byte order mark before the document", "\xEF\xBB\xBF" + events(R"({"tStartMs":0,"dDurationMs":9,"segs":[{"utf8":"bom"}]})"),
         "[0-9 'bom': bom 0-9]"},
        {"the document ends at a NUL byte",
         events(R"({"tStartMs":0,"dDurationMs":9,"segs":[{"utf8":"nul"}]})") + std::string("\0garbage", 8),
         "[0-9 'nul': nul 0-9]"},
        {"a duration that underflows to zero", events(R"({"tStartMs":0,"dDurationMs":1e-400,"segs":[{"utf8":"x"}]})"),
         "[0-0 'x': x 0-0]"},
        {"the top half of the 64-bit range",
         events(R"({"tStartMs":9223372036854775808,"dDurationMs":9223372036854775807,"segs":[{"utf8":"big"}]})"),
         "[9223372036854775808-18446744073709551615 'big': big 9223372036854775808-18446744073709551615]"},
        {"a spread that does not divide evenly", events(R"({"tStartMs":5,"dDurationMs":10,"segs":[{"utf8":"a b c"}]})"),
         "[5-15 'a b c': a 5-8 | b 8-11 | c 11-15]"},
        {"a spread whose running total passes 64 bits wraps with it",
         events(R"({"tStartMs":0,"dDurationMs":18446744073709551615,"segs":[{"utf8":"a b c"}]})"),
         "[0-18446744073709551615 'a b c': a 0-6148914691236517205 | b 6148914691236517205-6148914691236517204 | "
         "c 6148914691236517204-18446744073709551615]"},
        {"times past the range wrap around",
         events(R"({"tStartMs":18446744073709551615,"dDurationMs":10,"segs":[{"utf8":"a b"}]})"),
         "[18446744073709551615-9 'a b': a 18446744073709551615-4 | b 4-9]"},
        {"values of every kind between the keys read are stepped over",
         events(R"({"x":{"a":[1,{"b":-2.5}],"c":{}},"tStartMs":3,"y":[],"n":-7,"f":0.5,"t":true,"z":null,)"
                R"("big":18446744073709551615,"s":"segs","segs":[{"k":[[]],"utf8":"deep","m":{"utf8":"no"}},)"
                R"({"o":1e2,"utf8":"er","tOffsetMs":4,"p":false}],"q":[{"segs":[]}],"dDurationMs":10,"r":""})"),
         "[3-13 'deep er': deep 3-7 | er 7-13]"},
        {"values of every kind between events are stepped over",
         events(R"(1.5,-2,18446744073709551615,9223372036854775807,true,false,null,"e",{},[],[[{}],{"a":[]}],)"
                R"({"tStartMs":1,"segs":[{"utf8":"one"}]},0,{"tStartMs":2,"segs":[{"utf8":"two"}]},[1,2])"),
         "[1-1 'one': one 1-1][2-2 'two': two 2-2]"},
        {"the largest signed and the smallest unsigned start past it",
         events(R"({"tStartMs":9223372036854775807,"segs":[{"utf8":"a"}]},{"tStartMs":9223372036854775808,"segs":[{"utf8":"b"}]})"),
         "[9223372036854775807-9223372036854775807 'a': a 9223372036854775807-9223372036854775807]"
         "[9223372036854775808-9223372036854775808 'b': b 9223372036854775808-9223372036854775808]"},
        {"a start of zero and a segment text that is not a string",
         events(R"({"tStartMs":0,"segs":[{"utf8":5},{"utf8":"x","tOffsetMs":0},{"utf8":["y"],"tOffsetMs":2}]})"),
         "[0-0 'x': x 0-0]"},
        {"a number as the whole document", "7", "ERR captions have no events"},
        {"a NUL inside a text", events(std::string(R"({"tStartMs":0,"segs":[{"utf8":"a)") + '\0' + R"(b"}]})"),
         "ERR captions are not valid json3: "},
        {"a lone surrogate escape reads as U+FFFD, high or low, and a pair stays one character",
         events(R"({"tStartMs":0,"dDurationMs":8,"segs":[{"utf8":"\ud834 x\udd1e \ud800\ud834\udd1e \\ud800"}]})"),
         "[0-8 '\xEF\xBF\xBD x\xEF\xBF\xBD \xEF\xBF\xBD\xF0\x9D\x84\x9E \\ud800': \xEF\xBF\xBD 0-2 | "
         "x\xEF\xBF\xBD 2-4 | \xEF\xBF\xBD\xF0\x9D\x84\x9E 4-6 | \\ud800 6-8]"},
        {"a lone surrogate in a key still names the key",
         events(R"({"tStartMs":0,"dDurationMs":2,"\udc00":1,"segs":[{"utf8":"\udbff"}]})"), "[0-2 '\xEF\xBF\xBD': \xEF\xBF\xBD 0-2]"},
        {"a duration past the floating point range", events(R"({"tStartMs":0,"dDurationMs":1e400,"segs":[{"utf8":"x"}]})"),
         "ERR captions are not valid json3: "},
        {"a form feed after the document", events("") + " \f", "ERR captions are not valid json3: "},
        {"a second document after the first", events("") + events(""), "ERR captions are not valid json3: "},
        {"nothing at all", "", "ERR captions are not valid json3: "},
    };
    // When duration*k passes 2^64 the product wraps. For 2^64-1 over three words, the second
    // boundary is (2*(2^64-1) mod 2^64)/3 = 6148914691236517204, which is below the first
    // boundary. Likewise a start of 2^64-1 plus 5 lands on 4.
    for (const auto& c : cases) {
        // Events whose start is negative, including -0, or past 64 bits are left out, as are
        // segments whose text is not a string. An offset of -0 still counts as zero, and for a
        // repeated key the last value wins.
        const std::string got = render(captions::parse_json3(c.doc));
        // Error cases pin only the prefix, since the rest is the JSON reader's own message.
        if (c.expected.starts_with("ERR ")) {
            EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.what;
        }
    }
}

// Fingerprints of the whole watch answer each real file gave before the reader and the answer
// writer were replaced (video "/v/x.mp4", flags [0,3]).
TEST(RealCaptionAnswers, EachRealFileGivesTheWatchAnswerItAlwaysGave) {
    // Stops with the expected path named if the fixtures are absent, instead of failing on each
    // copy.
    ASSERT_TRUE(std::filesystem::exists(kCorpus)) << "no caption fixtures at " << kCorpus;
    struct Case {
        const char* file;
        std::size_t lines;
        std::size_t bytes;
        std::uint64_t fingerprint;
    } cases[] = {
        {"y2bcaptions_asr_en_raw.json3", 1053, 471217, 0xa10987debd532bf7ull},
        {"y2bcaptions_manual_en.json3", 151, 91647, 0x7b577391623550edull},
        {"ytenglishhub_asr_en_raw.json3", 402, 168206, 0xc30ef4944eaf9c02ull},
        {"ytenglishhub_asr_en_reformatted.json3", 345, 125173, 0x66f4a719c537b42dull},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        const auto copy = dir.path() / "XXXXXXXXXXX.en-orig.json3";
        std::filesystem::copy_file(kCorpus / c.file, copy);
        // Restores owner write permission as the corpus test does, so the scratch folder can be
        // removed on Windows.
        std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        auto lines = captions::load_captions(dir.path(), "XXXXXXXXXXX");
        ASSERT_TRUE(lines) << c.file << ": " << lines.error();
        EXPECT_EQ(lines->size(), c.lines) << c.file;
        // The fingerprints depend on the default video path and the flags {0,3} as well as on the
        // lines, so both inputs must stay as they are.
        const auto data = watch_of(std::move(*lines), {0, 3});
        const std::string text = captions::to_json_text(data);
        // The byte count is checked first, so a change in length shows plainly before the less
        // readable fingerprint mismatch.
        EXPECT_EQ(text.size(), c.bytes) << c.file;
        EXPECT_EQ(fingerprint(text), c.fingerprint) << c.file;
        // The text writer must also agree byte for byte with the document built by to_json and
        // dumped compactly.
        EXPECT_EQ(text, captions::to_json(data).dump()) << c.file;
    }
}

TEST(WatchAnswerText, IsTheAnswerDocumentsCompactTextByteForByte) {
    struct Case {
        const char* what;
        captions::WatchData data;
    } cases[] = {
        {"no lines and no flags", watch_of({}, {})},
        {"no shared list at all", captions::WatchData{"/v/x.mp4", nullptr, {}}},
        {"a line without words", watch_of({CaptionLine{5, 6, "", {}}}, {0})},
        {"quotes, backslashes and the short escapes",
         watch_of({CaptionLine{0, 1, "say \"hi\" \\ \b\f\n\r\t", {{"\"hi\"", 0, 1}}}}, {0})},
        {"other control characters, NUL and DEL",
         watch_of({CaptionLine{0, 1, std::string("\x01\x1f\0\x7f/", 5), {{std::string("\0", 1), 0, 1}}}}, {})},
        {"non-ASCII text and path",
         watch_of({CaptionLine{0, 18446744073709551615ull, "caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80",
                               {{"caf\xC3\xA9", 0, 7}, {"\xE4\xBD\xA0\xE5\xA5\xBD", 7, 18446744073709551615ull}}}},
                  {0, 1, 18446744073709551615ull}, "C:\\Users\\\xE5\xAD\xA6\\v \"1\".mp4")},
        {"a path of escapes only, with no lines to set room aside for",
         watch_of({}, {}, std::string(60, '\x01'))},
        {"texts of escapes only, which outgrow the room first set aside",
         watch_of({CaptionLine{0, 1, std::string(3000, '\x01'), {{std::string(700, '"'), 0, 1}, {std::string(900, '\n'), 1, 1}}},
                   CaptionLine{1, 2, std::string(16, '\x1f'), {{std::string(15, '\\'), 1, 2}}}},
                  {0, 1})},
        {"times at every change of digit count", [] {
             // Adds one word per step, 0-1, 9-10, 99-100 and so on up to 10^19-1 to 10^19, so each
             // start and end sits on either side of a change in decimal digit count.
             std::vector<captions::CaptionWord> words;
             for (std::uint64_t p = 1;; p *= 10) {
                 words.push_back({"w", p - 1, p});
                 // Stops after 10^19, the last power of ten below 2^64-1. Testing before
                 // multiplying keeps p from overflowing.
                 if (p > 18446744073709551615ull / 10) break;
             }
             // Ends with the top of the range, 2^64-2 to 2^64-1, the widest numbers the writer has
             // to print.
             words.push_back({"max", 18446744073709551614ull, 18446744073709551615ull});
             return watch_of({CaptionLine{0, 18446744073709551615ull, "w", std::move(words)}}, {0, 9, 10, 99, 100});
         }()},
        {"escapes at each place of an eight-byte step in long texts, beside bytes that stay as they are",
         watch_of({CaptionLine{0, 1, "abcdefg\\hijklmnop\x1fqrstuvwxyz\"0123456789\x7f\xC3\xA9!#[]^_`{|}~ \x20\x21\x5B\x5D\t",
                               {{"abcdefgh\"", 0, 1}, {"\x1f" "abcdefgh", 1, 1}}}},
                  {})},
        {"runs between escapes on either side of sixteen bytes",
         watch_of({CaptionLine{0, 1, "\"abcdefghijklmno\"abcdefghijklmnop\"abcdefg\"abc\"a\"", {{"abcdefghijklmnopq\t", 0, 1}}}}, {})},
    };
    // Each case must come out identical from both writers. The cases cover the short escapes,
    // other control bytes, NUL and DEL, non-ASCII bytes, a null shared list, numbers up to 2^64-1,
    // and escapes placed at each offset within eight- and sixteen-byte runs of long text.
    for (const auto& c : cases) EXPECT_EQ(captions::to_json_text(c.data), captions::to_json(c.data).dump()) << c.what;
}

TEST(WatchAnswerText, KeepsTheKeyOrderOfTheAnswer) {
    const auto data = watch_of({CaptionLine{10, 30, "a \"b\"", {{"a", 10, 20}, {"\"b\"", 20, 30}}}, CaptionLine{30, 40, "c", {{"c", 30, 40}}}},
                               {1});
    // The key order is fixed: video, lines and flags at the top; startMs, endMs, text and words
    // for a line; and text, startMs and endMs for a word. Quotes inside texts are
    // backslash-escaped.
    EXPECT_EQ(captions::to_json_text(data),
              R"({"video":"/v/x.mp4","lines":[{"startMs":10,"endMs":30,"text":"a \"b\"","words":[{"text":"a","startMs":10,"endMs":20},)"
              R"({"text":"\"b\"","startMs":20,"endMs":30}]},{"startMs":30,"endMs":40,"text":"c","words":[{"text":"c","startMs":30,"endMs":40}]}],"flags":[1]})");
}
