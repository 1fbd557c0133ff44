#pragma once
// The Unicode properties the dictionary's text rules need, from tables generated at build time out
// of the Unicode Character Database (make_tables.cpp), the same on every system.
#include <string_view>

namespace parlova::dict::ucd {

// Alphabetic, or general category N (Nd, Nl, No).
bool is_alphanumeric(char32_t c);
// The Cased and Case_Ignorable properties (for the Final_Sigma rule).
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// The full lower-case mapping of c without a locale and without context: one to three characters.
// U+03A3 maps to U+03C3 here; the final form is the caller's rule.
std::u32string_view lower(char32_t c, char32_t (&room)[3]);

}  // namespace parlova::dict::ucd
