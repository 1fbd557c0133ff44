// Real caption files written by the video site, read through a video folder as a fetch leaves it.
#include <gtest/gtest.h>

#include "captions/captions.h"
#include "captions/folder.h"

using namespace parlova;
using captions::CaptionLine;
using scratch::ScratchFolder;

namespace {

// Fixture files sit under the folder given by PARLOVA_FIXTURES_DIR. Each one is a caption file as
// the video site served it.
const std::filesystem::path kCorpus = std::filesystem::path(PARLOVA_FIXTURES_DIR) / "json3";

// Loads one fixture the way the app finds it. The file is copied into a fresh folder under the
// name <id>.en-orig.json3, and load_captions is then asked for that id, so both the lookup by id
// and the reading are exercised.
std::vector<CaptionLine> load_real(const std::string& file) {
    ScratchFolder dir;
    const auto copy = dir.path() / "XXXXXXXXXXX.en-orig.json3";
    std::filesystem::copy_file(kCorpus / file, copy);
    // A fixture may be read-only and its copy keeps that; Windows refuses to delete read-only files.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    auto lines = captions::load_captions(dir.path(), "XXXXXXXXXXX");
    // This is EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. On failure an empty list comes back, and the callers' own checks stop on it.
    EXPECT_TRUE(lines) << file << ": " << lines.error();
    return lines ? *lines : std::vector<CaptionLine>{};
}

}  // namespace

class RealCaptionFiles : public ::testing::TestWithParam<const char*> {};

// Checks the rules every loaded line keeps. Each line has at least one word. Its start and end
// equal the first word's start and the last word's end. Starts never go backwards from one line to
// the next. Words are non-empty, free of newlines and touch end to start. The line's text is its
// words joined by single spaces.
TEST_P(RealCaptionFiles, KeepEveryInvariantOfTheTranscript) {
    const auto lines = load_real(GetParam());
    ASSERT_FALSE(lines.empty());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const auto& l = lines[k];
        ASSERT_FALSE(l.words.empty()) << k;
        EXPECT_EQ(l.start_ms, l.words.front().start_ms) << k;
        EXPECT_EQ(l.end_ms, l.words.back().end_ms) << k;
        if (k > 0) {
            EXPECT_LE(lines[k - 1].start_ms, l.start_ms) << k;
        }
        std::string joined;
        for (std::size_t i = 0; i < l.words.size(); ++i) {
            EXPECT_FALSE(l.words[i].text.empty()) << k;
            EXPECT_EQ(l.words[i].text.find('\n'), std::string::npos) << k;
            if (i + 1 < l.words.size()) {
                EXPECT_EQ(l.words[i].end_ms, l.words[i + 1].start_ms) << k << "/" << i;
            }
            // The first word adds no leading space, so the words a and b join to "a b".
            joined += (i ? " " : "") + l.words[i].text;
        }
        EXPECT_EQ(l.text, joined) << k;
    }
}

// One test instance runs per fixture file. The name lambda keeps the part before the first dot and
// drops underscores, so x_y_z.json3 becomes the test name xyz.
INSTANTIATE_TEST_SUITE_P(Corpus, RealCaptionFiles,
                         ::testing::Values("ytenglishhub_asr_en_raw.json3", "ytenglishhub_asr_en_reformatted.json3",
                                           "y2bcaptions_asr_en_raw.json3", "y2bcaptions_manual_en.json3"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             std::erase(name, '_');
                             return name;
                         });

// Values worked out by hand from the files' first and last events.
TEST(RealCaptionFileValues, MatchWhatTheEventsSay) {
    {
        // Rolling ASR: each line is cut where the next one starts; append events leave no line.
        const auto lines = load_real("ytenglishhub_asr_en_raw.json3");
        ASSERT_EQ(lines.size(), 402u);
        EXPECT_EQ(lines[0].text, "hey in today's lesson I'm going to help");
        EXPECT_EQ(lines[0].start_ms, 2399u);
        EXPECT_EQ(lines[0].end_ms, 4440u);  // the event runs to 9200
        EXPECT_EQ(lines[0].words[0].end_ms, 2600u);
        EXPECT_EQ(lines[0].words.back().start_ms, 4160u);
        // The second line starts at 4440, the same value the first line ends at, so the cut point
        // is this start and not the first event's own end.
        EXPECT_EQ(lines[1].start_ms, 4440u);
        EXPECT_EQ(lines[1].end_ms, 9200u);
        EXPECT_EQ(lines.back().text, "to you in the next lesson");
        EXPECT_EQ(lines.back().start_ms, 1208799u);
        EXPECT_EQ(lines.back().end_ms, 1213080u);
        // The last word starts at 1210080 and, by the word-to-line invariant, ends at the line's
        // end of 1213080, since no later line cuts it.
        EXPECT_EQ(lines.back().words.back().start_ms, 1210080u);
    }
    {
        // Line-timed manual track: even split, embedded line breaks become word breaks.
        const auto lines = load_real("y2bcaptions_manual_en.json3");
        ASSERT_EQ(lines.size(), 151u);
        EXPECT_EQ(lines[0].text, "Hi, I'm Vanessa from SpeakEnglishWithVanessa.com.");
        std::vector<std::uint64_t> starts;
        for (const auto& w : lines[0].words) starts.push_back(w.start_ms);
        // The 3830 ms from 210 to 4040, spread evenly over five words, gives 766 ms each: 210,
        // 976, 1742, 2508 and 3274, with the last word ending at 4040.
        EXPECT_EQ(starts, (std::vector<std::uint64_t>{210, 976, 1742, 2508, 3274}));
        EXPECT_EQ(lines[0].end_ms, 4040u);
        EXPECT_EQ(lines[1].text, "Today, I have some good news and some bad news.");
        EXPECT_EQ(lines.back().text, "Goodbye.");
        EXPECT_EQ(lines.back().start_ms, 620650u);
        EXPECT_EQ(lines.back().end_ms, 620660u);
    }
    {
        const auto lines = load_real("ytenglishhub_asr_en_reformatted.json3");
        ASSERT_EQ(lines.size(), 345u);
        EXPECT_EQ(lines[0].text.substr(0, 20), "finally i get to mak");
        EXPECT_EQ(lines.back().text, "see ya");
        EXPECT_EQ(lines.back().end_ms, 807560u);
    }
    {
        const auto lines = load_real("y2bcaptions_asr_en_raw.json3");
        ASSERT_EQ(lines.size(), 1053u);
        // The first line starts at 0, so a zero start time is kept like any other.
        EXPECT_EQ(lines[0].start_ms, 0u);
        EXPECT_EQ(lines[0].end_ms, 3000u);
        EXPECT_EQ(lines.back().text, "much thanks everybody yes goodbye");
        EXPECT_EQ(lines.back().start_ms, 2970520u);
        EXPECT_EQ(lines.back().end_ms, 2974800u);
    }
}
