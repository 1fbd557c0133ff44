/*
 * Runs cut_clip on real files made with ffmpeg. It cuts a mono MP3 for a caption span into the
 * clips folder, named by the line number. It reuses a non-empty clip already there. On failure it
 * reports ffmpeg's exit code and message, or the system's own error text. span_of fills only the
 * times of a SentenceSpan, and write puts raw bytes in a file to set up each case.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cards/clip.h"
#include "cards/media.h"
#include "cards/standin.h"

namespace fs = std::filesystem;

namespace parlova::cards {
namespace {

captions::SentenceSpan span_of(std::int64_t start_ms, std::int64_t end_ms) {
    captions::SentenceSpan span;
    span.start_ms = start_ms;
    span.end_ms = end_ms;
    return span;
}

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(CutClip, CutsAMonoMp3OfTheSpanWithItsMargins) {
    auto folder = testing::fresh_dir("vid");
    auto video = folder / "vid.mp4";
    testing::make_test_video(video);
    // Span 1345–4000 with 250 ms margins gives 1095 to 4250, so the test expects about 3.155 s of
    // audio and no .part file left behind.
    auto clip = cut_clip(folder, 7, span_of(1345, 4000), video);
    ASSERT_TRUE(clip.has_value()) << clip.error();
    EXPECT_EQ(*clip, folder / "clips" / "7.mp3");
    EXPECT_FALSE(fs::exists(folder / "clips" / "7.part.mp3"));

    auto info = testing::probe(*clip);
    ASSERT_FALSE(info.is_discarded());
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_EQ(info["streams"][0]["codec_name"], "mp3");
    EXPECT_EQ(info["streams"][0]["channels"], 1);
    double duration = std::stod(info["format"]["duration"].get<std::string>());
    EXPECT_NEAR(duration, 3.155, 0.050);
}

TEST(CutClip, ReusesANonEmptyClipAndCutsAnEmptyOneAgain) {
    auto folder = testing::fresh_dir("vid");
    auto video = folder / "vid.mp4";
    testing::make_test_video(video, 3);
    fs::create_directories(folder / "clips");
    write(folder / "clips" / "2.mp3", "not really audio");
    auto reused = cut_clip(folder, 2, span_of(0, 1000), video);
    ASSERT_TRUE(reused.has_value()) << reused.error();
    // 16 is the length of the text written above, so the existing file was returned untouched
    // rather than cut again.
    EXPECT_EQ(fs::file_size(*reused), 16u);

    write(folder / "clips" / "3.mp3", "");
    auto recut = cut_clip(folder, 3, span_of(0, 1000), video);
    ASSERT_TRUE(recut.has_value()) << recut.error();
    EXPECT_EQ(testing::probe(*recut)["streams"][0]["codec_name"], "mp3");
}

TEST(CutClip, ReportsFfmpegsExitCodeAndWordsForABrokenVideo) {
    auto folder = testing::fresh_dir("vid");
    auto video = folder / "vid.mp4";
    write(video, "this is no video at all");
    auto clip = cut_clip(folder, 0, span_of(0, 1000), video);
    ASSERT_FALSE(clip.has_value());
    // The message carries the exit code in this form, then ffmpeg's own error text, with trailing
    // blanks and newlines trimmed.
    const std::string prefix = "couldn't cut the audio: ffmpeg exited with Some(1): ";
    EXPECT_TRUE(clip.error().starts_with(prefix)) << clip.error();
    EXPECT_GT(clip.error().size(), prefix.size()) << "ffmpeg's own words are missing";
    EXPECT_EQ(clip.error().back() == ' ' || clip.error().back() == '\n', false);
    EXPECT_FALSE(fs::exists(folder / "clips" / "0.mp3"));
}

TEST(CutClip, GivesTheSystemsTextWhenTheClipsFolderCannotBeMade) {
    auto folder = testing::fresh_dir("vid");
    // A plain file where the clips folder belongs makes creating the folder fail, so the error is
    // the system's own text, not the cut-audio message.
    write(folder / "clips", "a file where the folder should be");
    auto clip = cut_clip(folder, 0, span_of(0, 1000), folder / "vid.mp4");
    ASSERT_FALSE(clip.has_value());
    EXPECT_FALSE(clip.error().starts_with("couldn't cut the audio")) << clip.error();
    EXPECT_FALSE(clip.error().empty());
}

}  // namespace
}  // namespace parlova::cards
