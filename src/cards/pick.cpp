/*
 * Reads the sort view's picks from JSON into Pick records, and writes the result of a send back as
 * JSON. picks_from_json stops at the first element that fails and returns pick_from_json's text,
 * shaped as "invalid type: …, expected …", "invalid value: …" or "missing field `…`".
 */
#include "cards/pick.h"
#include "host/try.h"

#include <fmt/format.h>

namespace parlova::cards {

namespace {

// How a JSON value is named in the reader's mismatch descriptions.
std::string unexpected_text(const Json& v) {
    if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
    if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
    if (v.is_string()) return fmt::format("string {}", v.dump());
    if (v.is_boolean()) return fmt::format("boolean `{}`", v.dump());
    if (v.is_null()) return "null";
    if (v.is_array()) return "sequence";
    return "map";
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected_text(v), expected);
}

std::expected<std::uint64_t, std::string> index_of(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return std::unexpected(fmt::format("invalid value: integer `{}`, expected usize", v.dump()));
    return std::unexpected(invalid_type(v, "usize"));
}

std::expected<Pick, std::string> pick_from_json(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Pick"));
    Pick pick;
    bool has_video = false, has_line = false, has_word = false;
    // Members in the order written, so the first mismatch is the one reported.
    for (auto it = v.begin(); it != v.end(); ++it) {
        const auto& key = it.key();
        const Json& value = it.value();
        // Both string members share this branch; the ternaries choose which member and which flag
        // to set.
        if (key == "videoId" || key == "word") {
            if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
            (key == "videoId" ? pick.video_id : pick.word) = value.get<std::string>();
            (key == "videoId" ? has_video : has_word) = true;
        } else if (key == "line") {
            pick.line = TRY(index_of(value));
            has_line = true;
        } else if (key == "at") {
            // A null `at` leaves the optional empty, the same as an absent member.
            if (value.is_null()) continue;
            pick.at = TRY(index_of(value));
        }
    }
    // These checks run after the loop, so a type mismatch anywhere is reported before a missing
    // field. Missing fields are checked in the order videoId, line, word.
    if (!has_video) return std::unexpected(std::string("missing field `videoId`"));
    if (!has_line) return std::unexpected(std::string("missing field `line`"));
    if (!has_word) return std::unexpected(std::string("missing field `word`"));
    return pick;
}

}  // namespace

std::expected<std::vector<Pick>, std::string> picks_from_json(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<Pick> picks;
    picks.reserve(value.size());
    for (const auto& item : value) {
        // TRY returns the first pick's error as it stands, so later picks are not read.
        picks.push_back(TRY(pick_from_json(item)));
    }
    return picks;
}

Json to_json(const SendResult& result) {
    Json failed = Json::array();
    for (const auto& f : result.failed) {
        Json j = Json::object();
        j["index"] = f.index;
        j["word"] = f.word;
        j["reason"] = f.reason;
        failed.push_back(std::move(j));
    }
    Json j = Json::object();
    j["sent"] = result.sent;
    j["failed"] = std::move(failed);
    return j;
}

}  // namespace parlova::cards
