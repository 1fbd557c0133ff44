#pragma once
// Small UTF-8 helpers shared by the look-up and the pack builder.
#include <cstddef>
#include <string_view>

namespace parlova::dict {

// Number of Unicode scalar values in valid UTF-8.
size_t char_count(std::string_view s);

// Whether the white-space separated list `tags` holds `wanted` exactly (Unicode white space).
bool has_tag(std::string_view tags, std::string_view wanted);

// Whether s is well-formed UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace parlova::dict
