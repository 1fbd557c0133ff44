#pragma once
// Timed transcript lines, as the caption reader builds them and the pages and the card maker read them.
#include <cstdint>
#include <string>
#include <vector>

#include "host/json.h"

namespace parlova::captions {

struct CaptionWord {
    std::string text;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

struct CaptionLine {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;
    std::vector<CaptionWord> words;
};

// Keys in the order the pages and the stored answers use: text, startMs, endMs.
inline Json to_json(const CaptionWord& w) {
    Json j = Json::object();
    j["text"] = w.text;
    j["startMs"] = w.start_ms;
    j["endMs"] = w.end_ms;
    return j;
}

// Keys in order: startMs, endMs, text, words.
inline Json to_json(const CaptionLine& l) {
    Json j = Json::object();
    j["startMs"] = l.start_ms;
    j["endMs"] = l.end_ms;
    j["text"] = l.text;
    Json words = Json::array();
    for (const auto& w : l.words) words.push_back(to_json(w));
    j["words"] = std::move(words);
    return j;
}

}  // namespace parlova::captions
