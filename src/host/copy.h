#pragma once
// Copies of short byte runs, the words and numbers that text is built from, without a call.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace parlova::host {

// Copies n bytes; a run shorter than 16 bytes as two copies that may overlap, longer ones by memcpy.
// The runs must not overlap.
inline void copy_bytes(char* to, const char* from, std::size_t n) {
    const auto pair = [&]<class Word>(Word) {
        Word head, tail;
        std::memcpy(&head, from, sizeof(Word));
        std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
        std::memcpy(to, &head, sizeof(Word));
        std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
    };
    if (n >= 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        pair(std::uint64_t{});
    } else if (n >= 4) {
        pair(std::uint32_t{});
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

}  // namespace parlova::host
