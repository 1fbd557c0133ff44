/*
 * Checks the pure helpers behind audio clips: clip_times widens a caption span by 250 ms on each
 * side and never starts before zero, seconds_text prints milliseconds as seconds with three
 * decimals, and ffmpeg_args turns the times and paths into one exact argument list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/clip.h"

namespace parlova::cards {
namespace {

TEST(ClipTimes, AddQuarterSecondMarginsNeverBeforeTheStart) {
    struct Case {
        std::int64_t start, end;
        std::string ss, t;
    };
    // Traced: 12345–15000 starts at 12345−250 = 12095 and lasts 15250−12095 = 3155 ms, while
    // 100–2000 is clamped to start at 0 and so lasts 2250 ms.
    const Case cases[] = {
        {100, 2000, "0.000", "2.250"},
        {12345, 15000, "12.095", "3.155"},
        {250, 1000, "0.000", "1.250"},
        {0, 0, "0.000", "0.250"},
        {5000, 4000, "4.750", "0.500"},  // an end before the start counts as the start
        {3600250, 3601000, "3600.000", "1.250"},
    };
    for (const auto& c : cases) {
        auto t = clip_times(c.start, c.end);
        EXPECT_EQ(seconds_text(t.start_ms), c.ss) << c.start << "-" << c.end;
        EXPECT_EQ(seconds_text(t.length_ms), c.t) << c.start << "-" << c.end;
    }
}

TEST(FfmpegArgs, SeekBeforeTheInputAndWriteMonoMp3ToThePartFile) {
    auto args = ffmpeg_args(clip_times(12345, 15000), "/lib/vid/vid.mp4", "/lib/vid/clips/7.part.mp3");
    const std::vector<std::string> expected = {
        "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-ss", "12.095", "-i", "/lib/vid/vid.mp4",
        "-t", "3.155", "-vn", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "4", "/lib/vid/clips/7.part.mp3",
    };
    EXPECT_EQ(args, expected);
}

TEST(FfmpegArgs, ReplaceBytesThatAreNotUtf8InPaths) {
    auto args = ffmpeg_args(clip_times(0, 0), "/v/\xFF\xE4\xBD\xA0.mp4", "/v/p.mp3");
    // Index 8 is the input path; the lone 0xFF byte becomes U+FFFD, and the valid multibyte
    // sequence after it is kept as it was.
    EXPECT_EQ(args[8], "/v/\xEF\xBF\xBD\xE4\xBD\xA0.mp4");
}

}  // namespace
}  // namespace parlova::cards
