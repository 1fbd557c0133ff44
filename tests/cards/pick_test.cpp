/*
 * Checks picks_from_json and to_json for SendResult. picks_from_json reads the page's list of
 * picks into Pick records and rejects a bad list with a message naming the mismatch. to_json
 * reports how many cards were sent and each failure with its index, word and reason.
 */
#include <gtest/gtest.h>

#include <string>

#include "cards/pick.h"

namespace parlova::cards {
namespace {

TEST(Picks, ReadInAnyMemberOrderWithOptionalAt) {
    // Member order does not matter, extra members are ignored, at may be missing or null, and an
    // empty word is accepted.
    auto picks = picks_from_json(Json::parse(R"([
        {"videoId": "dQw4w9WgXcQ", "line": 3, "word": "Market", "at": 1},
        {"word": "went", "line": 0, "videoId": "abc", "at": null, "extra": [1]},
        {"videoId": "abc", "line": 7, "word": ""}
    ])"));
    ASSERT_TRUE(picks.has_value()) << picks.error();
    ASSERT_EQ(picks->size(), 3u);
    EXPECT_EQ((*picks)[0].video_id, "dQw4w9WgXcQ");
    EXPECT_EQ((*picks)[0].line, 3u);
    EXPECT_EQ((*picks)[0].word, "Market");
    EXPECT_EQ((*picks)[0].at, 1u);
    EXPECT_EQ((*picks)[1].word, "went");
    EXPECT_FALSE((*picks)[1].at.has_value());
    EXPECT_FALSE((*picks)[2].at.has_value());
    EXPECT_EQ(picks_from_json(Json::array())->size(), 0u);
}

TEST(Picks, RefuseMalformedRecordsNamingTheMismatch) {
    struct Case {
        std::string json, error;
    };
    // line and at must be non-negative integers; negatives, fractions, strings and booleans are
    // refused, as are a non-array top level and non-object items.
    const Case cases[] = {
        {R"({"videoId": "a"})", "invalid type: map, expected a sequence"},
        {R"([5])", "invalid type: integer `5`, expected struct Pick"},
        {R"(["x"])", "invalid type: string \"x\", expected struct Pick"},
        {R"([{"line": 1, "word": "w"}])", "missing field `videoId`"},
        {R"([{"videoId": "a", "word": "w"}])", "missing field `line`"},
        {R"([{"videoId": "a", "line": 1}])", "missing field `word`"},
        {R"([{"videoId": "a", "line": -1, "word": "w"}])", "invalid value: integer `-1`, expected usize"},
        {R"([{"videoId": "a", "line": 1.5, "word": "w"}])", "invalid type: floating point `1.5`, expected usize"},
        {R"([{"videoId": "a", "line": "1", "word": "w"}])", "invalid type: string \"1\", expected usize"},
        {R"([{"videoId": 7, "line": 1, "word": "w"}])", "invalid type: integer `7`, expected a string"},
        {R"([{"videoId": "a", "line": 1, "word": null}])", "invalid type: null, expected a string"},
        {R"([{"videoId": "a", "line": 1, "word": "w", "at": -2}])", "invalid value: integer `-2`, expected usize"},
        {R"([{"videoId": "a", "line": 1, "word": "w", "at": true}])", "invalid type: boolean `true`, expected usize"},
    };
    for (const auto& c : cases) {
        auto picks = picks_from_json(Json::parse(c.json));
        ASSERT_FALSE(picks.has_value()) << c.json;
        EXPECT_EQ(picks.error(), c.error) << c.json;
    }
}

TEST(SendResultJson, WritesSentThenTheFailuresInOrder) {
    SendResult r{2, {{1, "Went", "already in your deck"}}};
    // The expected text keeps sent before failed, and index, word, reason within each failure,
    // which is not byte order.
    EXPECT_EQ(to_json(r).dump(), R"({"sent":2,"failed":[{"index":1,"word":"Went","reason":"already in your deck"}]})");
}

}  // namespace
}  // namespace parlova::cards
