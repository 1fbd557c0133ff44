#pragma once
// The dictionary's own text rules, shared by the look-up, the pack builder and the card maker: the
// letters and numbers a word is cut to, the case mapping, and the exam tag list. UTF-8 and white
// space are host/utf8.h's.
#include <string>
#include <string_view>
#include <vector>

namespace parlova::dict {

// The Alphabetic property or a number (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// Full Unicode lower-case mapping (not tied to any locale).
std::string lower_case(std::string_view text);

// Typographic apostrophes become "'", and characters that are neither letters nor numbers are
// stripped from both ends; the case is kept. May be empty.
std::string normalize_word(std::string_view text);

// Suffix stems of the lower-cased word, in trial order; duplicates kept.
std::vector<std::string> stem_candidates(std::string_view word);

// Whether the white-space separated list `tags` holds `wanted` exactly (Unicode white space).
bool has_tag(std::string_view tags, std::string_view wanted);

}  // namespace parlova::dict
