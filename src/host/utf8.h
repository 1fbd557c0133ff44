#pragma once
// UTF-8 for every module: validation, decoding and encoding, the lossy repair of arbitrary bytes,
// and Unicode white space (the White_Space property) with the trimming and splitting built on it.
// Each module adds only its own rules (case mapping, word forms, escaping) on top of these.
#include <cstddef>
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

// The text without white space at its start, its end, or both. Ill-formed bytes are not white
// space, so trimming stops at them.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// The pieces between runs of white space, in order; never an empty piece.
std::vector<std::string_view> split_white_space(std::string_view s);
// The same pieces into out, which is cleared first (its room is kept for the next call).
void split_white_space(std::string_view s, std::vector<std::string_view>& out);

}  // namespace parlova::host::utf8
