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
#include "host/copy.h"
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

// A word before it is copied into its line: its text where the parse left it, and its start.
struct Piece {
    std::string_view text;
    std::uint64_t start_ms;
};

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
    std::vector<Piece> pieces;
};

// The word of a segment in an event whose segments carry their own offsets: its text after the
// clean-up when some is left and it is not wholly bracketed; a bad offset counts as zero.
template <class R>
void add_segment_word(const Segment<R>& s, std::uint64_t start, std::vector<Piece>& pieces) {
    const std::string_view t = clean(s.utf8.value_or(std::string_view{}));
    if (t.empty()) return;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return;
    const std::uint64_t offset = s.offset ? R::count(*s.offset).value_or(0) : 0;
    pieces.push_back({t, start + offset});
}

// The text of a line-timed event's segments outside bracketed passages, which may span segments.
// A single segment without brackets, the usual event, is used where it lies.
template <class R>
std::string_view unbracketed_text(Scratch<R>& scratch) {
    const auto& segments = scratch.segments;
    if (segments.size() == 1) {
        const std::string_view only = segments.front().utf8.value_or(std::string_view{});
        if (only.find('[') == std::string_view::npos) return only;
    }
    std::string& kept = scratch.kept;
    kept.clear();
    std::size_t depth = 0;
    for (const auto& s : segments) {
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
    return kept;
}

// Words of a line-timed event: its text without bracketed passages, cleaned up and cut at white
// space, spread evenly over the event.
template <class R>
void even_split_pieces(Scratch<R>& scratch, std::uint64_t start, std::uint64_t duration) {
    // The clean-up's trims fall away in the cut; what is left of it is one ">>" opening the first piece.
    auto& pieces = scratch.pieces;
    bool first = true;
    host::utf8::for_each_piece(unbracketed_text(scratch), [&](std::string_view piece) {
        if (first) {
            first = false;
            if (piece.starts_with(">>")) piece.remove_prefix(2);
            if (piece.empty()) return;
        }
        pieces.push_back({piece, start});
    });
    const std::uint64_t n = pieces.size();
    // Word k starts at start + floor(k * duration / n), where the product wraps past 64 bits like
    // every time here. Without a wrap the steps are added, not divided.
    if (n == 0) return;
    if (duration <= std::numeric_limits<std::uint64_t>::max() / n) {
        const std::uint64_t step = duration / n, part = duration % n;
        std::uint64_t at = 0, rest = 0;
        for (auto& piece : pieces) {
            piece.start_ms = start + at;
            at += step;
            rest += part;
            if (rest >= n) {
                ++at;
                rest -= n;
            }
        }
        return;
    }
    std::uint64_t acc = 0;
    for (auto& piece : pieces) {
        piece.start_ms = start + acc / n;
        acc += duration;
    }
}

// The line's text, its words joined by single spaces, and its words, each ending where the next
// starts (the last one, for now, where it starts). Every text is copied once, to exactly its size,
// in one pass over the pieces.
inline void build_line(const std::vector<Piece>& pieces, CaptionLine& line) {
    std::size_t size = pieces.size() - 1;
    for (const auto& p : pieces) size += p.text.size();
    auto& words = line.words;
    words.reserve(pieces.size());
    // The sizes are returned as asked: the library may offer more room than that.
    line.text.resize_and_overwrite(size, [&](char* out, std::size_t) {
        const Piece* const end = pieces.data() + pieces.size();
        for (const Piece* p = pieces.data(); p != end; ++p) {
            const std::string_view text = p->text;
            if (p != pieces.data()) *out++ = ' ';
            host::copy_bytes(out, text.data(), text.size());
            out += text.size();
            auto& word = words.emplace_back();
            word.text.resize_and_overwrite(text.size(), [&](char* to, std::size_t) {
                host::copy_bytes(to, text.data(), text.size());
                return text.size();
            });
            word.start_ms = p->start_ms;
            word.end_ms = p + 1 != end ? p[1].start_ms : p->start_ms;
        }
        return size;
    });
}

// The line of one event before the lines are ordered and closed, added to the lines, or nothing
// when the event makes no line: not an object, no segment list, an append event, no usable start,
// or no words. Its text and words are final but for the last word's end; its end is the event's end.
template <class R>
void add_event_line(typename R::Value event, Scratch<R>& scratch, std::vector<CaptionLine>& lines) {
    if (!R::is_object(event)) return;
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
    if (!segs || !R::is_array(*segs) || append || !start_value) return;
    const auto start = R::count(*start_value);
    if (!start) return;
    const std::uint64_t duration = duration_value ? R::count(*duration_value).value_or(0) : 0;

    // The event's words are timed by their segments as soon as one segment carries an offset. Each
    // segment's word is taken as it is read, and given up when no segment turns out to carry one.
    scratch.segments.clear();
    scratch.pieces.clear();
    bool word_timed = false;
    R::elements(*segs, [&](typename R::Value seg) {
        auto& segment = scratch.segments.emplace_back(std::nullopt, std::nullopt);
        Segment<R>::read(seg, segment);
        if (segment.offset) word_timed = true;
        add_segment_word<R>(segment, *start, scratch.pieces);
    });
    if (!word_timed) {
        scratch.pieces.clear();
        even_split_pieces<R>(scratch, *start, duration);
    }
    if (scratch.pieces.empty()) return;
    // Built in place at the end of the list, not built aside and moved in.
    CaptionLine& line = lines.emplace_back(scratch.pieces.front().start_ms, *start + duration);
    build_line(scratch.pieces, line);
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
        add_event_line<R>(event, scratch, lines);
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
