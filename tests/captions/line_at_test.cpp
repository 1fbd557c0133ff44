/*
 * Checks captions::line_at, which picks the caption line a key press at a given time refers to,
 * against a table of cases. As the cases show, it takes the last line started by then, and steps
 * back to the line before when the press is under 1000 ms after that start and also under 1000 ms
 * after the previous line's end.
 */
#include <gtest/gtest.h>

#include "captions/captions.h"

using namespace parlova;
using captions::CaptionLine;

namespace {

std::vector<CaptionLine> lines_from(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> spans) {
    std::vector<CaptionLine> out;
    // Each line gets a single word spanning the whole line, so only the start and end times differ
    // between cases.
    for (auto [start, end] : spans) out.push_back(CaptionLine{start, end, "w", {{"w", start, end}}});
    return out;
}

}  // namespace

TEST(LineAt, ChoosesTheLinePlayedAtAKeyPress) {
    constexpr auto none = std::nullopt;
    struct Case {
        const char* what;
        std::vector<CaptionLine> lines;
        std::uint64_t at;
        std::optional<std::uint64_t> line;
    } cases[] = {
        {"overlap: just after B starts, still inside A", lines_from({{1000, 5000}, {4500, 8000}}), 4800, 0},
        {"gap: long after A ended", lines_from({{0, 2000}, {3500, 6000}}), 3600, 1},
        {"gap: B not started yet", lines_from({{0, 2000}, {3500, 6000}}), 2900, 0},
        {"start threshold: 999 ms after the start of i", lines_from({{3000, 5000}, {4000, 7000}}), 4999, 0},
        {"start threshold: 1000 ms after the start of i", lines_from({{3000, 5000}, {4000, 7000}}), 5000, 1},
        {"gap threshold: 999 ms after the end of i-1", lines_from({{0, 1000}, {1500, 3000}}), 1999, 0},
        {"gap threshold: 1000 ms after the end of i-1", lines_from({{0, 1000}, {1500, 3000}}), 2000, 1},
        {"exactly at the start of i moves back", lines_from({{0, 1000}, {1500, 3000}}), 1500, 0},
        {"before the first line", lines_from({{1000, 2000}, {3000, 4000}}), 999, none},
        {"far past the last line", lines_from({{1000, 2000}, {3000, 4000}}), 999'999'999, 1},
        {"the first line never moves back", lines_from({{1000, 2000}, {3000, 4000}}), 1000, 0},
        {"no lines", {}, 5000, none},
        {"equal starts: the last of them, then back one", lines_from({{1000, 1000}, {1000, 2000}}), 1200, 0},
        {"at time zero on a line at zero", lines_from({{0, 500}}), 0, 0},
        {"the largest time", lines_from({{0, 500}, {600, 700}}), UINT64_MAX, 1},
    };
    // The case description is streamed into each failure so the failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(captions::line_at(c.lines, c.at), c.line) << c.what;
}
