#pragma once
// The json3 caption rules, written once over a JSON reader of the caller's choice: which events
// make lines, how their words are cut and timed, and how the lines are ordered and closed.
//
// A reader `R` supplies its value type and these functions:
//   using Value;                                                    // cheap to copy
//   static bool is_object(Value), is_array(Value);
//   static void fields(Value object, F f);                          // f(std::string_view key, Value)
//   static void elements(Value array, F f);                         // f(Value), in order
//   static std::size_t size(Value array);                           // a guess is fine: only reserves
//   static std::optional<std::uint64_t> count(Value);               // see below
//   static std::optional<std::string_view> text(Value);             // a string's decoded bytes
// `count` is a number written without fraction or exponent in 0..2^64-1 (negatives, "-0",
// fractions, exponents and larger numbers are none). Where an object repeats a key, its last value
// counts. The texts returned must outlive the call.
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/caption.h"
#include "captions/text.h"
#include "host/utf8.h"

namespace parlova::captions::json3 {

// Whether a key is the given name; the compiler reads the bytes of a short name at once.
template <std::size_t N>
bool is_key(std::string_view key, const char (&name)[N]) {
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// The value under key (the last one where the key repeats), or none.
template <class R, std::size_t N>
std::optional<typename R::Value> member(typename R::Value object, const char (&key)[N]) {
    std::optional<typename R::Value> found;
    R::fields(object, [&](std::string_view k, typename R::Value v) {
        if (is_key(k, key)) found = v;
    });
    return found;
}

// Clean-up of one piece of text: trim, drop one leading ">>", trim again.
inline std::string_view clean(std::string_view s) {
    s = host::utf8::trim(s);
    if (s.starts_with(">>")) s.remove_prefix(2);
    return host::utf8::trim(s);
}

// Appends a word, its text copied once, straight into place.
inline void add_word(std::vector<CaptionWord>& words, std::string_view text, std::uint64_t start, std::uint64_t end) {
    words.emplace_back(std::string(), start, end).text.append(text);
}

// A segment's text and offset: an object's last "utf8" when it is a string, its last "tOffsetMs".
template <class R>
struct Segment {
    std::optional<std::string_view> utf8;
    std::optional<typename R::Value> offset;

    // Read in place: a copy of a half-written segment would wait on its stores.
    static void read(typename R::Value seg, Segment& s) {
        if (!R::is_object(seg)) return;
        std::optional<typename R::Value> utf8;
        R::fields(seg, [&](std::string_view k, typename R::Value v) {
            if (is_key(k, "utf8")) {
                utf8 = v;
            } else if (is_key(k, "tOffsetMs")) {
                s.offset = v;
            }
        });
        if (utf8) s.utf8 = R::text(*utf8);
    }
};

// Room reused from one event to the next, so a file's events share a few allocations.
template <class R>
struct Scratch {
    std::vector<Segment<R>> segments;
    std::string kept;
    std::vector<std::string_view> tokens;
};

// Words from segments that carry their own offsets: one word per segment with text left after the
// clean-up and not wholly bracketed; a bad offset counts as zero.
template <class R>
void word_timed_words(const std::vector<Segment<R>>& segments, std::uint64_t start, std::vector<CaptionWord>& words) {
    words.reserve(segments.size());
    for (const auto& s : segments) {
        const std::string_view t = clean(s.utf8.value_or(std::string_view{}));
        if (t.empty()) continue;
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') continue;
        const std::uint64_t offset = s.offset ? R::count(*s.offset).value_or(0) : 0;
        const std::uint64_t at = start + offset;
        add_word(words, t, at, at);
    }
}

// Words of a line-timed event: its text without bracketed passages, spread evenly over the event.
template <class R>
void even_split_words(Scratch<R>& scratch, std::uint64_t start, std::uint64_t duration, std::vector<CaptionWord>& words) {
    std::string& kept = scratch.kept;
    kept.clear();
    std::size_t depth = 0;
    for (const auto& s : scratch.segments) {
        if (!s.utf8) continue;
        std::string_view rest = *s.utf8;
        while (!rest.empty()) {
            if (depth == 0) {
                // Outside brackets everything up to the next "[" is kept as it stands.
                const auto open = rest.find('[');
                kept.append(rest.substr(0, open));
                if (open == std::string_view::npos) break;
                ++depth;
                rest.remove_prefix(open + 1);
                continue;
            }
            const auto mark = rest.find_first_of("[]");
            if (mark == std::string_view::npos) break;
            if (rest[mark] == '[') {
                ++depth;
            } else {
                --depth;
            }
            rest.remove_prefix(mark + 1);
        }
    }
    auto& tokens = scratch.tokens;
    host::utf8::split_white_space(clean(kept), tokens);
    const std::uint64_t n = tokens.size();
    words.reserve(tokens.size());
    // Word k spans start + floor(k * duration / n) to the next one's start, where the product wraps
    // past 64 bits like every time here. Without a wrap the steps are added, not divided.
    if (n == 0) return;
    if (duration <= std::numeric_limits<std::uint64_t>::max() / n) {
        const std::uint64_t step = duration / n, part = duration % n;
        std::uint64_t at = 0, rest = 0;
        for (const auto token : tokens) {
            const std::uint64_t from = at;
            at += step;
            rest += part;
            if (rest >= n) {
                ++at;
                rest -= n;
            }
            add_word(words, token, start + from, start + at);
        }
        return;
    }
    std::uint64_t acc = 0, from = 0;
    for (const auto token : tokens) {
        acc += duration;
        const std::uint64_t to = acc / n;
        add_word(words, token, start + from, start + to);
        from = to;
    }
}

// The line of one event before the lines are ordered and closed, or none when the event makes no
// line: not an object, no segment list, an append event, no usable start, or no words. Its text and
// words are final but for the last word's end; its end is the event's end.
template <class R>
std::optional<CaptionLine> event_line(typename R::Value event, Scratch<R>& scratch) {
    if (!R::is_object(event)) return std::nullopt;
    std::optional<typename R::Value> segs, start_value, duration_value;
    bool append = false;
    R::fields(event, [&](std::string_view k, typename R::Value v) {
        if (is_key(k, "segs")) {
            segs = v;
        } else if (is_key(k, "aAppend")) {
            append = true;
        } else if (is_key(k, "tStartMs")) {
            start_value = v;
        } else if (is_key(k, "dDurationMs")) {
            duration_value = v;
        }
    });
    if (!segs || !R::is_array(*segs) || append || !start_value) return std::nullopt;
    const auto start = R::count(*start_value);
    if (!start) return std::nullopt;
    const std::uint64_t duration = duration_value ? R::count(*duration_value).value_or(0) : 0;

    // The event's words are timed by their segments as soon as one segment carries an offset.
    scratch.segments.clear();
    bool word_timed = false;
    R::elements(*segs, [&](typename R::Value seg) {
        auto& segment = scratch.segments.emplace_back(std::nullopt, std::nullopt);
        Segment<R>::read(seg, segment);
        if (segment.offset) word_timed = true;
    });
    CaptionLine line{0, *start + duration, {}, {}};
    auto& words = line.words;
    if (word_timed) {
        word_timed_words<R>(scratch.segments, *start, words);
    } else {
        even_split_words<R>(scratch, *start, duration, words);
    }
    if (words.empty()) return std::nullopt;
    line.start_ms = words.front().start_ms;
    std::size_t size = words.size() - 1;
    for (const auto& w : words) size += w.text.size();
    line.text.reserve(size);
    line.text += words.front().text;
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        words[k].end_ms = words[k + 1].start_ms;
        line.text.push_back(' ');
        line.text += words[k + 1].text;
    }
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

    std::vector<CaptionLine> lines;
    // Word-timed tracks follow each text event with a line-break event; others grow once or twice.
    lines.reserve(std::min(R::size(*events), kMaxCaptionEvents) / 2 + 1);
    Scratch<R> scratch;
    std::size_t seen = 0;
    R::elements(*events, [&](typename R::Value event) {
        if (++seen > kMaxCaptionEvents) return;
        if (auto line = event_line<R>(event, scratch)) lines.push_back(std::move(*line));
    });
    if (seen > kMaxCaptionEvents)
        return std::unexpected("captions have more than " + std::to_string(kMaxCaptionEvents) + " events");

    // Tracks come in start order nearly always; only the others are sorted.
    const auto earlier = [](const CaptionLine& a, const CaptionLine& b) { return a.start_ms < b.start_ms; };
    if (!std::is_sorted(lines.begin(), lines.end(), earlier)) std::stable_sort(lines.begin(), lines.end(), earlier);

    for (std::size_t k = 0; k < lines.size(); ++k) {
        auto& line = lines[k];
        if (k + 1 < lines.size()) line.end_ms = std::min(line.end_ms, lines[k + 1].start_ms);
        line.end_ms = std::max(line.end_ms, line.words.back().start_ms);
        line.words.back().end_ms = line.end_ms;
    }
    return lines;
}

}  // namespace parlova::captions::json3
