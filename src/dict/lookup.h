#pragma once
// The look-up's steps over the open pack (dict/pack.h): the headwords tried for a word, the row it
// finds, the IELTS rule and the translation clean-up. `lookup_word` and `ielts_of_blocking`
// (dict/dict.h) are made of these.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dict/pack.h"

namespace parlova::dict {

// The headwords tried for a normalised word: its lower-case form, then a contraction's full form
// and the word without a clitic suffix.
std::vector<std::string> word_candidates(std::string_view normalized);

// The row for a normalised word: each candidate directly and through `forms`, then the stems of
// the lower-cased word (directly only).
std::optional<WordRow> find_word_row(Pack& pack, std::string_view normalized);

// Tagged "ielts", not tagged "zk", and not listed as an inflected form by a "zk" entry that one
// of its stems names.
bool is_ielts(Pack& pack, const WordRow& row);

// The translation without lines holding "[计]"; kept lines joined by "\n".
std::string clean_translation(std::string_view translation);

}  // namespace parlova::dict
