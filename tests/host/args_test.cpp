/*
 * Checks the host's argument readers and its Reply. Each reader test builds a Call with call_with
 * from a command name and JSON text, reads one key, and compares either the value or the whole
 * error text. In every case here that text starts with "invalid args `key` for command `name`: "
 * and then sets what was found against what was expected. Record lists go through a local to_pick
 * built on RecordReader, and the Reply tests pass a callback that records each answer it gets.
 */
#include <gtest/gtest.h>

#include "host/command.h"

using namespace parlova;
using host::Call;

namespace {

// The body comes from Json::parse, so numbers carry the types the parser gives them; the
// signedness test below builds its Json in code to see the difference.
Call call_with(std::string name, std::string body_json) {
    Call c;
    c.name = std::move(name);
    c.body = Json::parse(body_json);
    return c;
}

}  // namespace

TEST(ArgumentReader, CountsAcceptOnlyNonNegativeIntegersWrittenWithoutFraction) {
    struct Case {
        const char* body;
        bool ok;
    } cases[] = {
        {R"({"atMs":1234})", true},
        {R"({"atMs":0})", true},
        {R"({"atMs":18446744073709551615})", true},
        {R"({"atMs":1234.0})", false},
        {R"({"atMs":1e3})", false},
        {R"({"atMs":-1})", false},
        {R"({"atMs":"12"})", false},
        {R"({"atMs":null})", false},
    };
    for (const auto& c : cases) {
        auto v = host::arg_count(call_with("flag", c.body), "atMs");
        // Only the error's prefix is checked here; the wording after it is checked in
        // DescribesMismatchesInPlainWords.
        EXPECT_EQ(v.has_value(), c.ok) << c.body;
        if (!c.ok) {
            EXPECT_TRUE(v.error().starts_with("invalid args `atMs` for command `flag`: ")) << v.error();
        }
    }
}

TEST(ArgumentReader, MissingKeysAndByteBodiesUseTheHostTexts) {
    auto missing = host::arg_count(call_with("flag", R"({"id":"abc"})"), "atMs");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `atMs` for command `flag`: command flag missing required key atMs");

    Call raw;
    raw.name = "watch";
    // A RawBody holds bytes instead of JSON, so no key can be read from it and the message says
    // the call used a bytes payload.
    raw.body = host::RawBody{"\x01\x02"};
    auto bytes = host::arg_text(raw, "id");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(),
              "invalid args `id` for command `watch`: command watch expected a value for key id but "
              "the IPC call used a bytes payload");
}

// An absent key, a null value and a body that is not an object, like [1], all read as no value. A
// present value of the wrong type, such as 5, is an error, not absence.
TEST(ArgumentReader, OptionalTextTreatsAbsentAndNullAsNoValue) {
    EXPECT_EQ(host::arg_optional_text(call_with("show_folder", "{}"), "id").value(), std::nullopt);
    EXPECT_EQ(host::arg_optional_text(call_with("show_folder", R"({"id":null})"), "id").value(), std::nullopt);
    EXPECT_EQ(host::arg_optional_text(call_with("show_folder", "[1]"), "id").value(), std::nullopt);
    EXPECT_EQ(host::arg_optional_text(call_with("show_folder", R"({"id":"a"})"), "id").value(), "a");
    EXPECT_FALSE(host::arg_optional_text(call_with("show_folder", R"({"id":5})"), "id"));
}

// 18446744073709551616 is one past the u64 maximum, so the parser keeps it as a floating point
// number, and the message prints it as 1.8446744073709552e+19.
TEST(ArgumentReader, DescribesMismatchesInPlainWords) {
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"atMs":1234.0})", "invalid args `atMs` for command `flag`: invalid type: floating point `1234.0`, expected u64"},
        {R"({"atMs":-1})", "invalid args `atMs` for command `flag`: invalid value: integer `-1`, expected u64"},
        {R"({"atMs":"12"})", "invalid args `atMs` for command `flag`: invalid type: string \"12\", expected u64"},
        {R"({"atMs":18446744073709551616})",
         "invalid args `atMs` for command `flag`: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
    };
    for (const auto& c : cases) EXPECT_EQ(host::arg_count(call_with("flag", c.body), "atMs").error(), c.error);
    EXPECT_EQ(host::arg_text(call_with("play", R"({"id":5})"), "id").error(),
              "invalid args `id` for command `play`: invalid type: integer `5`, expected a string");
}

// Json built in code stores 3 as a signed integer; arg_count accepts it because its value fits,
// and refuses -3 by its value.
TEST(ArgumentReader, CountsBuiltInMemoryAreReadByValueNotBySignedness) {
    Call c;
    c.name = "unflag";
    c.body = Json{{"line", 3}, {"neg", -3}};  // a signed integer, as code rather than the parser makes it
    EXPECT_EQ(host::arg_count(c, "line").value(), 3u);
    EXPECT_FALSE(host::arg_count(c, "neg"));
}

// Only an array whose every element is a string counts as a text list. The empty array passes,
// while a mixed array, a bare string, an object or a missing key each fail.
TEST(ArgumentReader, TextListsTakeOnlyArraysOfStrings) {
    struct Case {
        const char* body;
        bool ok;
    } cases[] = {
        {R"({"words":[]})", true},
        {R"({"words":["a","b"]})", true},
        {R"({"words":["a",1]})", false},
        {R"({"words":"a"})", false},
        {R"({"words":{"a":1}})", false},
        {R"({})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(host::arg_text_list(call_with("ielts_of", c.body), "words").has_value(), c.ok) << c.body;
    EXPECT_EQ(host::arg_text_list(call_with("ielts_of", R"({"words":["a","b"]})"), "words").value(),
              (std::vector<std::string>{"a", "b"}));
}

namespace {

// A record as the card maker reads it, to exercise the record reader the way it is meant to be used.
struct TestPick {
    std::string video_id;
    std::uint64_t line;
    std::string word;
    std::optional<std::uint64_t> at;
};

// Reads the fields in the order videoId, line, word, at, and returns the first error unchanged, so
// a record with several faults reports only the earliest field read. The name "struct Pick" is
// what type-mismatch messages call the record.
std::expected<TestPick, std::string> to_pick(const Json& value) {
    auto r = host::RecordReader::open(value, "struct Pick");
    if (!r) return std::unexpected(r.error());
    auto video = r->text("videoId");
    if (!video) return std::unexpected(video.error());
    auto line = r->count("line");
    if (!line) return std::unexpected(line.error());
    auto word = r->text("word");
    if (!word) return std::unexpected(word.error());
    // An absent or null at gives an empty optional, but a present value must still be a count, so
    // -2 fails.
    auto at = r->optional_count("at");
    if (!at) return std::unexpected(at.error());
    return TestPick{*video, *line, *word, *at};
}

}  // namespace

// arg_record_list applies to_pick to every element and puts the argument prefix before the
// element's own error, with no element index. Key order inside a record does not matter, and an
// unknown key such as extra is ignored.
TEST(ArgumentReader, ReadsListsOfRecordsAndNamesTheRecordInItsMessages) {
    struct Case {
        const char* body;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {R"({"picks":[]})", nullptr},
        {R"({"picks":[{"word":"run","at":null,"line":2,"videoId":"abcdefghijk","extra":true}]})", nullptr},
        {R"({"picks":[5]})", "invalid type: integer `5`, expected struct Pick"},
        {R"({"picks":[{"videoId":"v","word":"w"}]})", "missing field `line`"},
        {R"({"picks":[{"line":1,"word":"w"}]})", "missing field `videoId`"},
        {R"({"picks":[{"videoId":"v","line":1}]})", "missing field `word`"},
        {R"({"picks":[{"videoId":"v","line":-1,"word":"w"}]})", "invalid value: integer `-1`, expected u64"},
        {R"({"picks":[{"videoId":"v","line":1,"word":"w","at":-2}]})", "invalid value: integer `-2`, expected u64"},
        {R"({"picks":[{"videoId":"v","line":"1","word":"w"}]})", "invalid type: string \"1\", expected u64"},
        {R"({"picks":[{"videoId":7,"line":1,"word":"w"}]})", "invalid type: integer `7`, expected a string"},
        {R"({"picks":{"videoId":"v"}})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto picks = host::arg_record_list<TestPick>(call_with("send_cards", c.body), "picks", to_pick);
        if (!c.error) {
            EXPECT_TRUE(picks) << c.body;
            continue;
        }
        ASSERT_FALSE(picks) << c.body;
        EXPECT_EQ(picks.error(), std::string("invalid args `picks` for command `send_cards`: ") + c.error);
    }
    // One valid record: word keeps its case ("Run") and the present at reads as 4.
    auto one = host::arg_record_list<TestPick>(
        call_with("send_cards", R"({"picks":[{"videoId":"abcdefghijk","line":2,"word":"Run","at":4}]})"), "picks", to_pick);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].word, "Run");
    EXPECT_EQ((*one)[0].at, 4u);
}

// Only the first answer reaches the callback; the later err is dropped, and answered reports true.
TEST(Reply, AnswersAtMostOnce) {
    int answers = 0;
    host::Reply r([&](bool, std::string) { ++answers; });
    r.ok(Json(1));
    r.err("late");
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(r.answered());
}

// ok writes compact JSON with keys in the order they were put in, video before n. The byte 0xff is
// not valid UTF-8, so it is replaced by the three bytes of the Unicode replacement character.
TEST(Reply, WritesResultsAsCompactJsonAndReplacesBytesThatAreNotText) {
    std::vector<std::string> got;
    host::Reply r([&](bool ok, std::string text) { got.push_back((ok ? "ok " : "err ") + text); });
    r.ok(Json{{"video", std::string("/v/a\xff.mp4")}, {"n", 1}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "ok {\"video\":\"/v/a\xef\xbf\xbd.mp4\",\"n\":1}");
}

// ok_json_text passes its text on unchanged, keeping b before a, and counts as the answer, so the
// ok and ok_json_text calls after it are dropped.
TEST(Reply, HandsOnJsonTextAsWrittenAndStillAnswersOnce) {
    std::vector<std::string> got;
    host::Reply r([&](bool ok, std::string text) { got.push_back((ok ? "ok " : "err ") + text); });
    r.ok_json_text(R"({"b":1,"a":[2]})");
    r.ok(Json(1));
    r.ok_json_text("3");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], R"(ok {"b":1,"a":[2]})");
    EXPECT_TRUE(r.answered());
}
