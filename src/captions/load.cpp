// The json3 caption reader: one folder's caption file into timed lines of timed words.
#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "captions/captions.h"
#include "captions/json3.h"
#include "download/library.h"
#include "host/files.h"
#include "host/json.h"
#include "host/utf8.h"

#ifdef PARLOVA_WITH_SIMDJSON
#include <simdjson.h>
#endif

namespace parlova::captions {

namespace fs = std::filesystem;

namespace {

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

// The general reader: nlohmann's document, whose objects keep one value per key (the last).
struct DocumentReader {
    using Value = const Json*;
    static bool is_object(Value v) { return v->is_object(); }
    static bool is_array(Value v) { return v->is_array(); }
    template <class F>
    static void fields(Value object, F f) {
        for (auto it = object->begin(); it != object->end(); ++it) f(std::string_view(it.key()), &*it);
    }
    template <class F>
    static void elements(Value array, F f) {
        for (const auto& v : *array) f(&v);
    }
    static std::size_t size(Value array) { return array->size(); }
    // The document keeps exactly such numbers as unsigned (negatives are signed, the rest floating point).
    static std::optional<std::uint64_t> count(Value v) {
        if (!v->is_number_unsigned()) return std::nullopt;
        return v->get<std::uint64_t>();
    }
    static std::optional<std::string_view> text(Value v) {
        if (!v->is_string()) return std::nullopt;
        return std::string_view(v->get_ref<const std::string&>());
    }
};

std::expected<std::vector<CaptionLine>, std::string> lines_from_document(std::string_view body) {
    auto doc = host::parse_outside_json(body);
    if (!doc) return std::unexpected(fmt::format("captions are not valid json3: {}", doc.error()));
    return json3::lines_of<DocumentReader>(&*doc);
}

#ifdef PARLOVA_WITH_SIMDJSON
// The fast reader, straight over simdjson's parsed tape: one 64-bit word per value (two for a
// number), its type in the top byte. An object or array's opening word holds the index of the word
// after its close, a string's word the offset of its length and bytes in the string buffer.
struct Tape {
    const std::uint64_t* words;
    const std::uint8_t* strings;
};

struct TapeReader {
    struct Value {
        const std::uint64_t* at;
        const Tape* tape;
    };
    static char type(const std::uint64_t* at) { return static_cast<char>(*at >> 56); }
    static bool is_object(Value v) { return type(v.at) == '{'; }
    static bool is_array(Value v) { return type(v.at) == '['; }
    // The word after the value at `at`.
    static const std::uint64_t* after(const std::uint64_t* at, const std::uint64_t* words) {
        switch (type(at)) {
            case '{':
            case '[':
                return words + static_cast<std::uint32_t>(*at);
            case 'l':
            case 'u':
            case 'd':
                return at + 2;
            default:
                return at + 1;
        }
    }
    static std::string_view string_at(const std::uint64_t* at, const std::uint8_t* strings) {
        const std::uint8_t* s = strings + (*at & simdjson::internal::JSON_VALUE_MASK);
        std::uint32_t size = 0;
        std::memcpy(&size, s, sizeof size);
        return {reinterpret_cast<const char*>(s + sizeof size), size};
    }
    // The words of a container lie between its opening word and its closing one.
    template <class F>
    static void fields(Value object, F f) {
        const std::uint64_t* const words = object.tape->words;
        const std::uint8_t* const strings = object.tape->strings;
        const std::uint64_t* const close = words + static_cast<std::uint32_t>(*object.at) - 1;
        for (const std::uint64_t* at = object.at + 1; at < close;) {
            const std::uint64_t* const value = at + 1;
            f(string_at(at, strings), Value{value, object.tape});
            at = after(value, words);
        }
    }
    template <class F>
    static void elements(Value array, F f) {
        const std::uint64_t* const words = array.tape->words;
        const std::uint64_t* const close = words + static_cast<std::uint32_t>(*array.at) - 1;
        for (const std::uint64_t* at = array.at + 1; at < close; at = after(at, words)) f(Value{at, array.tape});
    }
    // The count the opening word keeps, which stops at 2^24-1.
    static std::size_t size(Value array) { return (*array.at >> 32) & simdjson::internal::JSON_COUNT_MASK; }
    // The tape keeps integers that fit 63 bits as signed and the rest of 64 bits as unsigned.
    // Negatives and floating point are none; "-0" is told apart before the parse.
    static std::optional<std::uint64_t> count(Value v) {
        switch (type(v.at)) {
            case 'u':
                return v.at[1];
            case 'l':
                if (static_cast<std::int64_t>(v.at[1]) < 0) return std::nullopt;
                return v.at[1];
            default:
                return std::nullopt;
        }
    }
    static std::optional<std::string_view> text(Value v) {
        if (type(v.at) != '"') return std::nullopt;
        return string_at(v.at, v.tape->strings);
    }
};

// The lines of the document the parser holds.
std::expected<std::vector<CaptionLine>, std::string> lines_of_tape(const simdjson::dom::parser& parser) {
    const Tape tape{parser.doc.tape.get(), parser.doc.string_buf.get()};
    // The root value follows the tape's opening word.
    return json3::lines_of<TapeReader>(TapeReader::Value{tape.words + 1, &tape});
}

// Whether the text holds the number "-0" (or anything that reads like it inside a string): the tape
// keeps it as a plain 0, while the caption rules count it as a negative.
bool has_negative_zero(std::string_view body) {
    for (auto at = body.find("-0"); at != std::string_view::npos; at = body.find("-0", at + 2)) {
        if (at + 2 == body.size()) return true;
        const char next = body[at + 2];
        if ((next < '0' || next > '9') && next != '.' && next != 'e' && next != 'E') return true;
    }
    return false;
}

// One parser per thread: its buffers grow to the largest file once and are reused.
simdjson::dom::parser& tape_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

// Zero bytes read after a caption file, so the tape parses it where it lies.
constexpr std::size_t kSpareBytes = simdjson::SIMDJSON_PADDING;
#else
constexpr std::size_t kSpareBytes = 0;
#endif

// One file buffer per thread, like the parser: it grows to the largest file once and is reused,
// so a load neither allocates nor touches fresh pages for the file's bytes. Nothing that a load
// answers points into it.
std::string& file_buffer() {
    thread_local std::string buffer;
    return buffer;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The document inside json3 text: it ends at a NUL byte and may open with a byte order mark, as the
// general reader has always taken them.
std::string_view document_of(std::string_view text) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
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

    std::string& content = file_buffer();
    if (auto read = host::read_file_into(file, download::kMaxCaptionFileBytes, kSpareBytes, content); !read)
        return std::unexpected(fmt::format("could not read captions: {}", read.error().message));
    // Lone surrogate escapes read as U+FFFD, as the rest of the program reads ill-formed UTF-8.
    host::mend_lone_surrogates(std::span<char>(content.data(), content.size() - kSpareBytes));
    const std::string_view text(content.data(), content.size() - kSpareBytes);
    const auto not_utf8 = [] { return std::unexpected(std::string("could not read captions: stream did not contain valid UTF-8")); };
#ifdef PARLOVA_WITH_SIMDJSON
    // The tape's parse checks UTF-8 before anything else, so where it succeeds only the bytes from a
    // NUL on are left to check. A raw NUL fails the parse wherever it stands: the whole text is
    // tried first and the document's end looked for only when that fails. Every other answer comes
    // from the checked text.
    const auto by_tape = [&](std::string_view body) -> std::optional<std::expected<std::vector<CaptionLine>, std::string>> {
        simdjson::dom::element root;
        if (has_negative_zero(body) || tape_parser().parse(body.data(), body.size(), false).get(root)) return std::nullopt;
        if (!host::utf8::is_valid(text.substr(static_cast<std::size_t>(body.end() - text.begin())))) return not_utf8();
        return lines_of_tape(tape_parser());
    };
    std::string_view whole = text;
    if (whole.starts_with(kByteOrderMark)) whole.remove_prefix(kByteOrderMark.size());
    if (auto lines = by_tape(whole)) return std::move(*lines);
    if (const auto body = document_of(text); body.size() < whole.size()) {
        if (auto lines = by_tape(body)) return std::move(*lines);
    }
#endif
    if (!host::utf8::is_valid(text)) return not_utf8();
    return parse_json3(text);
}

std::expected<std::vector<CaptionLine>, std::string> parse_json3(std::string_view text) {
    const auto mended = host::mended_lone_surrogates(text);
    if (mended) text = *mended;
    const std::string_view body = document_of(text);
#ifdef PARLOVA_WITH_SIMDJSON
    if (!has_negative_zero(body)) {
        simdjson::dom::element root;
        const auto error = tape_parser().parse(body.data(), body.size(), true).get(root);
        if (!error) return lines_of_tape(tape_parser());
        // Numbers past 64 bits are refused by the tape but read as floating point by the general
        // reader, which decides those files; every other fault is the answer.
        if (error != simdjson::NUMBER_ERROR) {
            return std::unexpected(fmt::format("captions are not valid json3: {}", simdjson::error_message(error)));
        }
    }
#endif
    return lines_from_document(body);
}

}  // namespace parlova::captions
