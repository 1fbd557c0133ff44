#pragma once
// Text forms of the card content: the comparison form of a word, HTML escaping and the joining of
// multi-line dictionary texts, plus the few Unicode character tests they rest on.
#include <string>
#include <string_view>

namespace parlova::cards {

// The comparison form of a word: curly apostrophes made straight, fully lower-cased, and stripped of
// every non-alphanumeric character at both ends ("Don’t," gives "don't", "!!" gives "").
std::string clean_word(std::string_view text);

// Escapes &, <, > and the double quotation mark (ampersand first, so entities are not escaped twice);
// apostrophes stay as they are because the fields never sit inside single-quoted attributes.
std::string html_escape(std::string_view text);

// The non-empty trimmed lines of a text, each escaped, joined with "<br>".
std::string join_html_lines(std::string_view text);

// ---- Unicode helpers shared by the card content ----------------------------------------------

// Decodes the code point at pos and advances pos; invalid bytes decode as U+FFFD, one byte each.
char32_t next_code_point(std::string_view s, size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Alphabetic property or general category Nd, Nl, No.
bool is_alphanumeric(char32_t c);
// The White_Space property.
bool is_whitespace(char32_t c);

// Full Unicode lower-case mapping, independent of any locale.
std::string to_lower(std::string_view text);
// Whitespace trimmed from both ends.
std::string_view trim(std::string_view text);

}  // namespace parlova::cards
