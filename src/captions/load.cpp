// The json3 caption reader: one folder's caption file into timed lines of timed words.
#include <algorithm>
#include <fmt/format.h>
#include <system_error>

#include "captions/captions.h"
#include "captions/text.h"
#include "host/utf8.h"

namespace parlova::captions {

namespace fs = std::filesystem;

namespace {

// One usable event before the lines are ordered and closed: its end and its finished words (the
// last word's end still open).
struct RawLine {
    std::uint64_t event_end = 0;
    std::vector<CaptionWord> words;
};

// A JSON number written without fraction or exponent in 0..2^64-1; the reader keeps exactly those
// as unsigned numbers (negatives are signed, the rest floating point).
std::optional<std::uint64_t> non_negative_integer(const Json& v) {
    if (!v.is_number_unsigned()) return std::nullopt;
    return v.get<std::uint64_t>();
}

const Json* member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The file name's extension, as the part after its last "."; a name whose only "." leads has none.
std::optional<std::string_view> extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// The chosen json3 file of a folder without `{id}.en-orig.json3`: the first such name in byte order.
std::expected<fs::path, std::string> find_json3_file(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(fmt::format("no captions for this video: {}", ec.message()));
    std::optional<fs::path> best;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        if (extension_of(name) != std::optional<std::string_view>("json3")) continue;
        if (!best || p.native() < best->native()) best = p;
    }
    if (!best) return std::unexpected(std::string("this video has no captions"));
    return *best;
}

// Clean-up of one piece of text: trim, drop one leading ">>", trim again.
std::string_view clean(std::string_view s) {
    s = host::utf8::trim(s);
    if (s.starts_with(">>")) s.remove_prefix(2);
    return host::utf8::trim(s);
}

// Words from segments that carry their own offsets.
std::vector<CaptionWord> word_timed_words(const Json& segs, std::uint64_t start) {
    std::vector<CaptionWord> words;
    words.reserve(segs.size());
    for (const auto& seg : segs) {
        std::string_view raw;
        const Json* utf8 = seg.is_object() ? member(seg, "utf8") : nullptr;
        if (utf8 && utf8->is_string()) raw = utf8->get_ref<const std::string&>();
        const std::string_view t = clean(raw);
        if (t.empty()) continue;
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') continue;
        std::uint64_t offset = 0;
        if (seg.is_object()) {
            if (const Json* o = member(seg, "tOffsetMs")) offset = non_negative_integer(*o).value_or(0);
        }
        const std::uint64_t at = start + offset;
        words.push_back(CaptionWord{std::string(t), at, at});
    }
    return words;
}

// Words of a line-timed event: its text without bracketed passages, spread evenly over the event.
std::vector<CaptionWord> even_split_words(const Json& segs, std::uint64_t start, std::uint64_t duration) {
    std::string joined;
    for (const auto& seg : segs) {
        if (!seg.is_object()) continue;
        const Json* utf8 = member(seg, "utf8");
        if (utf8 && utf8->is_string()) joined += utf8->get_ref<const std::string&>();
    }
    std::string kept;
    kept.reserve(joined.size());
    std::size_t depth = 0;
    for (const char c : joined) {
        if (c == '[') {
            ++depth;
        } else if (c == ']' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            kept.push_back(c);
        }
    }
    const auto tokens = host::utf8::split_white_space(clean(kept));
    const std::uint64_t n = tokens.size();
    std::vector<CaptionWord> words;
    words.reserve(tokens.size());
    std::uint64_t acc = 0;
    for (const auto token : tokens) {
        const std::uint64_t s = start + acc / n;
        acc += duration;
        words.push_back(CaptionWord{std::string(token), s, start + acc / n});
    }
    return words;
}

// One step of the walk over the events: the raw line of the next usable event, or none at the end.
std::optional<RawLine> next_json3_line(Json::const_iterator& it, Json::const_iterator end) {
    for (; it != end; ++it) {
        const Json& event = *it;
        if (!event.is_object()) continue;
        const Json* segs = member(event, "segs");
        if (!segs || !segs->is_array()) continue;
        if (member(event, "aAppend")) continue;
        const Json* t = member(event, "tStartMs");
        const auto start = t ? non_negative_integer(*t) : std::nullopt;
        if (!start) continue;
        std::uint64_t duration = 0;
        if (const Json* d = member(event, "dDurationMs")) duration = non_negative_integer(*d).value_or(0);
        const bool word_timed = std::any_of(segs->begin(), segs->end(), [](const Json& seg) {
            return seg.is_object() && seg.contains("tOffsetMs");
        });
        auto words = word_timed ? word_timed_words(*segs, *start) : even_split_words(*segs, *start, duration);
        if (words.empty()) continue;
        for (std::size_t k = 0; k + 1 < words.size(); ++k) words[k].end_ms = words[k + 1].start_ms;
        ++it;
        return RawLine{*start + duration, std::move(words)};
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<CaptionLine>, std::string> load_captions(const fs::path& folder, std::string_view id) {
    fs::path file = folder / fmt::format("{}.en-orig.json3", id);
    std::error_code ec;
    const auto st = fs::status(file, ec);
    if (ec || !fs::exists(st)) {
        auto found = find_json3_file(folder);
        if (!found) return std::unexpected(found.error());
        file = std::move(*found);
    }

    auto content = text::read_utf8_file(file);
    if (!content) return std::unexpected(fmt::format("could not read captions: {}", content.error().message));

    Json doc;
    try {
        doc = Json::parse(*content);
    } catch (const Json::exception& e) {
        return std::unexpected(fmt::format("captions are not valid json3: {}", text::json_error_text(e.what())));
    }
    const Json* events = doc.is_object() ? member(doc, "events") : nullptr;
    if (!events || !events->is_array()) return std::unexpected(std::string("captions have no events"));

    std::vector<RawLine> raw;
    auto it = events->cbegin();
    while (auto line = next_json3_line(it, events->cend())) raw.push_back(std::move(*line));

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

}  // namespace parlova::captions
