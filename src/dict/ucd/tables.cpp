/*
 * Answers Unicode property and lower-case questions by binary search over the tables in the
 * included generated file. Each property table is a list of code point ranges, and the lower-case
 * table is a list of entries keyed by source code point. Every search assumes its table is sorted
 * by that key, with property ranges that do not overlap.
 */
#include "dict/ucd/tables.h"

#include <algorithm>
#include <cstdint>

namespace parlova::dict::ucd {

namespace {

struct Range {
    char32_t first, last;
};

struct Lower {
    char32_t from;
    uint8_t count;
    char32_t to[3];
};

#include "ucd_tables.inc"

// upper_bound on each range's first code point finds the last range starting at or before c, and c
// belongs to the set only if it is not past that range's last. For example, with ranges 0x41–0x5A
// and 0x61–0x7A, c = 0x5F lands on the first range and fails because 0x5F > 0x5A.
template <size_t N>
bool in(const Range (&ranges)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

}  // namespace

bool is_alphanumeric(char32_t c) { return in(kAlphanumeric, c); }
bool is_cased(char32_t c) { return in(kCased, c); }
bool is_case_ignorable(char32_t c) { return in(kCaseIgnorable, c); }

// A code point with no entry maps to itself. Otherwise its one to three targets are copied into
// the caller's room, so the returned view points into room and is valid only while room lives.
std::u32string_view lower(char32_t c, char32_t (&room)[3]) {
    auto it = std::lower_bound(std::begin(kLower), std::end(kLower), c,
                               [](const Lower& l, char32_t v) { return l.from < v; });
    if (it == std::end(kLower) || it->from != c) {
        room[0] = c;
        return {room, 1};
    }
    std::copy(it->to, it->to + it->count, room);
    return {room, it->count};
}

}  // namespace parlova::dict::ucd
