#pragma once
// Text forms of the card content: the comparison form of a word, HTML escaping and the joining of
// multi-line dictionary texts. UTF-8 and white space are host/utf8.h's; letters, numbers and the
// case mapping are the dictionary's (dict/text.h).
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

}  // namespace parlova::cards
