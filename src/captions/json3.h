#pragma once
// The json3 caption rules, written once over a JSON reader of the caller's choice: which events
// make lines, how their words are cut and timed, and how the lines are ordered and closed.
//
// A reader `R` supplies its value type and these functions:
//   using Value;                                                    // cheap to copy
//   static bool is_object(Value), is_array(Value);
//   static void fields(Value object, F f);                          // f(std::string_view key, Value)
//   static void elements(Value array, F f);                         // f(Value), in order
//   static std::optional<std::uint64_t> count(Value);               // see below
//   static std::optional<std::string_view> text(Value);             // a string's decoded bytes
// `count` is a number written without fraction or exponent in 0..2^64-1 (negatives, "-0",
// fractions, exponents and larger numbers are none). Where an object repeats a key, its last value
// counts. The texts returned must outlive the call.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/caption.h"
#include "captions/text.h"
#include "host/utf8.h"

namespace parlova::captions::json3 {

// The value under key (the last one where the key repeats), or none.
template <class R>
std::optional<typename R::Value> member(typename R::Value object, std::string_view key) {
    std::optional<typename R::Value> found;
    R::fields(object, [&](std::string_view k, typename R::Value v) {
        if (k == key) found = v;
    });
    return found;
}

// Clean-up of one piece of text: trim, drop one leading ">>", trim again.
inline std::string_view clean(std::string_view s) {
    s = host::utf8::trim(s);
    if (s.starts_with(">>")) s.remove_prefix(2);
    return host::utf8::trim(s);
}

// One usable event before the lines are ordered and closed: its end and its finished words (the
// last word's end still open).
struct RawLine {
    std::uint64_t event_end = 0;
    std::vector<CaptionWord> words;
};

// A segment's text and offset: an object's last "utf8" when it is a string, its last "tOffsetMs".
template <class R>
struct Segment {
    std::optional<std::string_view> utf8;
    std::optional<typename R::Value> offset;

    static Segment of(typename R::Value seg) {
        Segment s;
        if (!R::is_object(seg)) return s;
        std::optional<typename R::Value> utf8;
        R::fields(seg, [&](std::string_view k, typename R::Value v) {
            if (k == "utf8") {
                utf8 = v;
            } else if (k == "tOffsetMs") {
                s.offset = v;
            }
        });
        if (utf8) s.utf8 = R::text(*utf8);
        return s;
    }
};

// Words from segments that carry their own offsets: one word per segment with text left after the
// clean-up and not wholly bracketed; a bad offset counts as zero.
template <class R>
void word_timed_words(typename R::Value segs, std::uint64_t start, std::vector<CaptionWord>& words) {
    R::elements(segs, [&](typename R::Value seg) {
        const auto s = Segment<R>::of(seg);
        const std::string_view t = clean(s.utf8.value_or(std::string_view{}));
        if (t.empty()) return;
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return;
        const std::uint64_t offset = s.offset ? R::count(*s.offset).value_or(0) : 0;
        const std::uint64_t at = start + offset;
        words.push_back(CaptionWord{std::string(t), at, at});
    });
}

// Words of a line-timed event: its text without bracketed passages, spread evenly over the event.
template <class R>
void even_split_words(typename R::Value segs, std::uint64_t start, std::uint64_t duration,
                      std::vector<CaptionWord>& words) {
    std::string kept;
    std::size_t depth = 0;
    R::elements(segs, [&](typename R::Value seg) {
        const auto s = Segment<R>::of(seg);
        if (!s.utf8) return;
        for (const char c : *s.utf8) {
            if (c == '[') {
                ++depth;
            } else if (c == ']' && depth > 0) {
                --depth;
            } else if (depth == 0) {
                kept.push_back(c);
            }
        }
    });
    const auto tokens = host::utf8::split_white_space(clean(kept));
    const std::uint64_t n = tokens.size();
    words.reserve(tokens.size());
    std::uint64_t acc = 0;
    for (const auto token : tokens) {
        const std::uint64_t s = start + acc / n;
        acc += duration;
        words.push_back(CaptionWord{std::string(token), s, start + acc / n});
    }
}

// The raw line of one event, or none when the event makes no line: not an object, no segment list,
// an append event, no usable start, or no words.
template <class R>
std::optional<RawLine> event_line(typename R::Value event) {
    if (!R::is_object(event)) return std::nullopt;
    std::optional<typename R::Value> segs, start_value, duration_value;
    bool append = false;
    R::fields(event, [&](std::string_view k, typename R::Value v) {
        if (k == "segs") {
            segs = v;
        } else if (k == "aAppend") {
            append = true;
        } else if (k == "tStartMs") {
            start_value = v;
        } else if (k == "dDurationMs") {
            duration_value = v;
        }
    });
    if (!segs || !R::is_array(*segs) || append || !start_value) return std::nullopt;
    const auto start = R::count(*start_value);
    if (!start) return std::nullopt;
    const std::uint64_t duration = duration_value ? R::count(*duration_value).value_or(0) : 0;

    bool word_timed = false;
    R::elements(*segs, [&](typename R::Value seg) {
        if (!word_timed && R::is_object(seg) && member<R>(seg, "tOffsetMs")) word_timed = true;
    });
    RawLine line{*start + duration, {}};
    if (word_timed) {
        word_timed_words<R>(*segs, *start, line.words);
    } else {
        even_split_words<R>(*segs, *start, duration, line.words);
    }
    if (line.words.empty()) return std::nullopt;
    for (std::size_t k = 0; k + 1 < line.words.size(); ++k) line.words[k].end_ms = line.words[k + 1].start_ms;
    return line;
}

// Far past the events of the longest real track (a caption every second of a day), and a bound on
// what one video's lines may hold in memory.
inline constexpr std::size_t kMaxCaptionEvents = 200'000;

// The lines of a parsed json3 document: usable events in start order (equal starts keep file
// order), each ending at its event's end, cut at the next line's start, but never before its own
// last word starts. Errors: "captions have no events", "captions have more than 200000 events".
template <class R>
std::expected<std::vector<CaptionLine>, std::string> lines_of(typename R::Value root) {
    const auto events = R::is_object(root) ? member<R>(root, "events") : std::nullopt;
    if (!events || !R::is_array(*events)) return std::unexpected(std::string("captions have no events"));

    std::vector<RawLine> raw;
    std::size_t seen = 0;
    R::elements(*events, [&](typename R::Value event) {
        if (++seen > kMaxCaptionEvents) return;
        if (auto line = event_line<R>(event)) raw.push_back(std::move(*line));
    });
    if (seen > kMaxCaptionEvents)
        return std::unexpected("captions have more than " + std::to_string(kMaxCaptionEvents) + " events");

    std::stable_sort(raw.begin(), raw.end(), [](const RawLine& a, const RawLine& b) {
        return a.words.front().start_ms < b.words.front().start_ms;
    });

    std::vector<CaptionLine> lines;
    lines.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
        auto& words = raw[k].words;
        const std::uint64_t start = words.front().start_ms;
        std::uint64_t end = raw[k].event_end;
        if (k + 1 < raw.size()) end = std::min(end, raw[k + 1].words.front().start_ms);
        end = std::max(end, words.back().start_ms);
        words.back().end_ms = end;
        std::size_t size = words.size() - 1;
        for (const auto& w : words) size += w.text.size();
        std::string joined;
        joined.reserve(size);
        for (const auto& w : words) {
            if (!joined.empty()) joined.push_back(' ');
            joined += w.text;
        }
        lines.push_back(CaptionLine{start, end, std::move(joined), std::move(words)});
    }
    return lines;
}

}  // namespace parlova::captions::json3
