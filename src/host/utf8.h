#pragma once
// UTF-8 for every module: validation, decoding and encoding, the lossy repair of arbitrary bytes,
// and Unicode white space (the White_Space property) with the trimming and splitting built on it.
// Each module adds only its own rules (case mapping, word forms, escaping) on top of these.
#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace parlova::host::utf8 {

// U+FFFD, what an ill-formed sequence decodes and repairs as.
inline constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence that starts at s[i] (1 to 4), or 0 when it is ill-formed:
// overlong forms, surrogates, values past U+10FFFF, stray continuation bytes and sequences cut off
// by the end of s. i must be below s.size().
std::size_t sequence_length(std::string_view s, std::size_t i);

// Whether the bytes are well-formed UTF-8. is_valid_scalar is the same rule byte by byte; is_valid
// uses a vectorised validator where the build has one.
bool is_valid(std::string_view bytes);
bool is_valid_scalar(std::string_view bytes);

// Decodes the character at s[pos] and moves pos past it. An ill-formed sequence decodes as U+FFFD
// and pos moves past its maximal ill-formed prefix (at least one byte), the unit that lossy()
// replaces. pos must be below s.size().
char32_t next(std::string_view s, std::size_t& pos);

// Where the last character of s[0, end) starts: end moved back over up to three continuation
// bytes. end must be above 0.
std::size_t char_start_before(std::string_view s, std::size_t end);

// One character of a text: its code point (U+FFFD for an ill-formed sequence, as next() decodes
// it) and the bytes [begin, end) it takes.
struct CodePoint {
    char32_t value = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The characters of s from byte `from` on, each with its byte offsets, in order:
//   for (auto [c, begin, end] : utf8::code_points(text)) ...
// `from` must be at most s.size() and should be where a character starts.
class CodePoints {
public:
    class iterator {
    public:
        using value_type = CodePoint;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(std::string_view s, std::size_t pos) : s_(s) { decode(pos); }
        const CodePoint& operator*() const { return cur_; }
        const CodePoint* operator->() const { return &cur_; }
        iterator& operator++() {
            decode(cur_.end);
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(std::default_sentinel_t) const { return cur_.begin >= s_.size(); }

    private:
        void decode(std::size_t pos) {
            cur_.begin = pos;
            if (pos < s_.size()) cur_.value = next(s_, pos);
            cur_.end = pos;
        }
        std::string_view s_;
        CodePoint cur_;
    };

    explicit CodePoints(std::string_view s, std::size_t from = 0) : s_(s), from_(from) {}
    iterator begin() const { return iterator(s_, from_); }
    std::default_sentinel_t end() const { return {}; }

private:
    std::string_view s_;
    std::size_t from_;
};

inline CodePoints code_points(std::string_view s, std::size_t from = 0) { return CodePoints(s, from); }

// The character that ends at byte `end` (above 0): the one that starts where char_start_before
// says, when it is one whole character that ends there; otherwise the byte before end alone, as
// one U+FFFD.
CodePoint code_point_before(std::string_view s, std::size_t end);

// Appends the UTF-8 form of a Unicode scalar value.
void append(std::string& out, char32_t c);

// The bytes as UTF-8 text, each maximal ill-formed prefix replaced by one U+FFFD (the standard
// practice); valid text comes back unchanged.
std::string lossy(std::string_view bytes);

// Number of characters in valid UTF-8 (an ill-formed prefix counts as one).
std::size_t char_count(std::string_view s);

// Whether the code point has the Unicode White_Space property (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

namespace detail {

// What a byte says about white space starting at it: kNever for bytes that never start white space
// (other ASCII, continuation bytes, the lead bytes of no white space character), kAscii for tab to
// carriage return and space, kMaybe for the lead bytes C2, E1, E2 and E3 of U+0085, U+00A0,
// U+1680, U+2000 to U+205F and U+3000, which must be decoded to tell.
enum : unsigned char { kNever, kAscii, kMaybe };
inline constexpr auto kWhiteSpaceLead = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u}) t[c] = kAscii;
    for (unsigned c : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) t[c] = kMaybe;
    return t;
}();

// white_space_at for a kMaybe byte; ill-formed sequences are not white space.
std::size_t wide_white_space_at(std::string_view s, std::size_t i);
// Where white space that ends at `end` (after a byte of 0x80 or above) starts, or end when none does.
std::size_t wide_white_space_before(std::string_view s, std::size_t end);

}  // namespace detail

// The length in bytes of the white space character that starts at s[i], or 0 when none does.
// Every byte of C0 or above starts a character (well-formed or not) wherever decoding from the text's
// start would meet it, so a scan may step over any other byte one at a time. i must be below s.size().
inline std::size_t white_space_at(std::string_view s, std::size_t i) {
    const auto kind = detail::kWhiteSpaceLead[static_cast<unsigned char>(s[i])];
    if (kind == detail::kNever) return 0;
    if (kind == detail::kAscii) return 1;
    return detail::wide_white_space_at(s, i);
}

// The text without white space at its start, its end, or both. Ill-formed bytes are not white
// space, so trimming stops at them.
inline std::string_view trim_start(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = white_space_at(s, begin);
        if (n == 0) break;
        begin += n;
    }
    return s.substr(begin);
}
inline std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const auto b = static_cast<unsigned char>(s[end - 1]);
        if (b < 0x80) {
            // ASCII, the bulk of real text, without decoding.
            if (detail::kWhiteSpaceLead[b] == detail::kNever) break;
            --end;
            continue;
        }
        const std::size_t start = detail::wide_white_space_before(s, end);
        if (start == end) break;
        end = start;
    }
    return s.substr(0, end);
}
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Where the run of white space that starts at s[i] ends (i itself when none starts there), and
// where the run of other characters that starts there ends. i must be at most s.size().
std::size_t white_space_end(std::string_view s, std::size_t i);
std::size_t piece_end(std::string_view s, std::size_t i);

// Calls f(piece) for each piece between runs of white space, in order; never an empty piece.
template <class F>
void for_each_piece(std::string_view s, F&& f) {
    for (std::size_t i = white_space_end(s, 0); i < s.size(); i = white_space_end(s, i)) {
        const std::size_t end = piece_end(s, i);
        f(s.substr(i, end - i));
        i = end;
    }
}

// The pieces between runs of white space, in order; never an empty piece.
std::vector<std::string_view> split_white_space(std::string_view s);
// The same pieces into out, which is cleared first (its room is kept for the next call).
void split_white_space(std::string_view s, std::vector<std::string_view>& out);

}  // namespace parlova::host::utf8
