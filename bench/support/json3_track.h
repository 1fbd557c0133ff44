#pragma once
// A generated word-timed caption track shaped like the site's own: one text event per line with word
// offsets and a confidence per segment, each followed by a line-break append event.
#include <cstdint>
#include <fmt/format.h>
#include <iterator>
#include <random>
#include <string>

namespace parlova::bench {

// `lines` lines `step_ms` apart, `words_per_line` words each, words drawn with the given seed.
inline std::string word_timed_track(std::size_t lines, std::size_t words_per_line, std::uint64_t step_ms,
                                    unsigned seed) {
    std::mt19937 rng(seed);
    const char* vocab[] = {"so", "the", "thing", "is", "we", "actually", "want", "to", "learn", "English",
                           "really", "you", "know", "about", "this", "video", "and", "that's", "why", "I'm"};
    std::string out = R"({"wireMagic":"pb3","pens":[{}],"wsWinStyles":[{}],"wpWinPositions":[{}],"events":[)";
    out += fmt::format(R"({{"tStartMs":0,"dDurationMs":{},"id":1,"wpWinPosId":1,"wsWinStyleId":1}})", lines * step_ms);
    for (std::size_t l = 0; l < lines; ++l) {
        const std::uint64_t start = l * step_ms;
        out += fmt::format(R"(,{{"tStartMs":{},"dDurationMs":{},"wWinId":1,"segs":[)", start, step_ms * 2);
        for (std::size_t w = 0; w < words_per_line; ++w) {
            const char* word = vocab[rng() % std::size(vocab)];
            if (w == 0)
                out += fmt::format(R"({{"utf8":"{}","acAsrConf":{}}})", word, rng() % 256);
            else
                out += fmt::format(R"(,{{"utf8":" {}","tOffsetMs":{},"acAsrConf":{}}})", word,
                                   w * step_ms / words_per_line, rng() % 256);
        }
        out += "]}";
        out += fmt::format(R"(,{{"tStartMs":{},"dDurationMs":{},"wWinId":1,"aAppend":1,"segs":[{{"utf8":"\n"}}]}})",
                           start + step_ms - 10, step_ms);
    }
    return out + "]}";
}

}  // namespace parlova::bench
