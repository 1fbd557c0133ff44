#pragma once
// The learner's picks as the sort view sends them, and the answer of a send.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "host/json.h"

namespace parlova::cards {

// One word chosen for a card.
struct Pick {
    std::string video_id;
    std::uint64_t line = 0;           // index of the caption line
    std::string word;                 // as the page shows it, case kept
    std::optional<std::uint64_t> at;  // index of the word within the line, when the page knows it
};

// Reads the `picks` argument: an array of objects with `videoId`, `line`, `word` and the optional
// `at` (null or absent: none), other members ignored. The error is the reader's description of the
// first mismatch, naming the record "struct Pick".
std::expected<std::vector<Pick>, std::string> picks_from_json(const Json& value);

struct SendFailure {
    std::uint64_t index = 0;  // position of the pick in `picks`
    std::string word;         // the pick's word as received
    std::string reason;
};

struct SendResult {
    std::uint64_t sent = 0;
    std::vector<SendFailure> failed;
};

// Keys in order: sent, failed (each failure: index, word, reason).
Json to_json(const SendResult& result);

}  // namespace parlova::cards
