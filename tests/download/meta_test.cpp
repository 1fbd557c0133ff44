/*
 * Tests meta_text, parse_meta and write_meta, which turns the info file left in a video folder
 * into meta.json. meta_text must give two-space pretty JSON, keep non-ASCII text raw, and write
 * durations in their shortest form that reads back exactly. parse_meta must accept a single object
 * with string id and title, optional but correctly typed channel, duration and url, and no
 * repeated key. write_meta is held to deleting the info file, falling back to defaults when the
 * info is unreadable, replacing an earlier meta.json, creating missing folders, and returning the
 * system's message while keeping the info file when meta.json cannot be written.
 */
#include "download/meta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "download/library.h"
#include "support/scratch.h"

using namespace parlova;
using namespace parlova::download;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, because
// the stream then yields nothing.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders first so a test can place a file in a folder that does not exist yet;
// the temporary stream is flushed and closed at the end of the statement.
void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(MetaText, IsTwoSpacePrettyWithChineseAsIsAndNoFinalLineBreak) {
    Meta m{"dQw4w9WgXcQ", "学英语 \"quoted\" \\ \n\x01", "频道", 213, "https://x/watch?v=dQw4w9WgXcQ"};
    EXPECT_EQ(meta_text(m),
              "{\n"
              "  \"id\": \"dQw4w9WgXcQ\",\n"
              "  \"title\": \"学英语 \\\"quoted\\\" \\\\ \\n\\u0001\",\n"
              "  \"channel\": \"频道\",\n"
              "  \"duration\": 213.0,\n"
              "  \"url\": \"https://x/watch?v=dQw4w9WgXcQ\"\n"
              "}");
}

// Each case checks both the exact text and that parse_meta gives back the identical double. For
// 1/3 this means the 16 digits written must be enough to recover the value under operator==.
TEST(MetaText, WritesDurationsInTheShortestFormThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0, "0.0"}, {213, "213.0"}, {213.5, "213.5"}, {0.1, "0.1"}, {1234.567, "1234.567"},
                 {1.0 / 3, "0.3333333333333333"}};
    for (auto c : cases) {
        Meta m{"a", "", "", c.value, ""};
        std::string t = meta_text(m);
        EXPECT_NE(t.find(std::string("\"duration\": ") + c.text + ",\n"), std::string::npos) << t;
        // This is exact equality, not a tolerance, because the point is that the text reads back
        // to the same value.
        EXPECT_EQ(parse_meta(t)->duration, c.value);
    }
}

// The cases mark the rules. id and title are required strings. channel, duration and url may be
// absent, but when present they must have the right type, and null counts as wrong. duration may
// be an integer. Unknown keys may hold any value, including nested ones. Any key given twice,
// including an unknown one, is rejected. Only white space may follow the object. Bytes that are
// not UTF-8 are refused, while a lone surrogate escape is accepted.
TEST(ParseMeta, AcceptsOnlyAWellFormedObject) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"all five", R"({"id":"a","title":"t","channel":"c","duration":1.5,"url":"u"})", true},
        {"any order, extra keys, white space after",
         "{\"url\":\"u\",\"other\":[1,{\"id\":2}],\"title\":\"t\",\"id\":\"a\"} \n\t", true},
        {"integer duration", R"({"id":"a","title":"t","duration":213})", true},
        {"missing title", R"({"id":"a"})", false},
        {"missing id", R"({"title":"t"})", false},
        {"null duration", R"({"id":"a","title":"t","duration":null})", false},
        {"string duration", R"({"id":"a","title":"t","duration":"3"})", false},
        {"numeric id", R"({"id":1,"title":"t"})", false},
        {"null channel", R"({"id":"a","title":"t","channel":null})", false},
        {"numeric url", R"({"id":"a","title":"t","url":5})", false},
        {"key twice", R"({"id":"a","title":"t","title":"u"})", false},
        {"unknown key twice", R"({"id":"a","title":"t","x":1,"x":2})", false},
        {"text after the brace", R"({"id":"a","title":"t"}x)", false},
        {"second object", R"({"id":"a","title":"t"}{})", false},
        {"array", R"([{"id":"a","title":"t"}])", false},
        {"empty", "", false},
        {"not UTF-8", "{\"id\":\"a\",\"title\":\"\xff\"}", false},
        {"a lone surrogate escape in the title", R"({"id":"a","title":"x\ud800y"})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_meta(c.text).has_value(), c.ok) << c.name;
    // The lone high surrogate and the lone low surrogate each become the replacement character
    // U+FFFD. They are neither joined into a pair nor rejected.
    EXPECT_EQ(parse_meta(R"({"id":"a","title":"x\ud800y\udfff"})")->title, "x\xEF\xBF\xBDy\xEF\xBF\xBD");
    // Absent optional fields come back as empty strings and a zero duration.
    auto m = parse_meta(R"({"id":"a","title":"t"})");
    EXPECT_EQ(m->channel, "");
    EXPECT_EQ(m->duration, 0.0);
    EXPECT_EQ(m->url, "");
}

// The extra key "fulltitle" is ignored, and the url is not read from the info file but built by
// watch_link from the id.
TEST(WriteMeta, BuildsMetaFromTheInfoFileAndDeletesIt) {
    parlova::testing::ScratchHome home;
    fs::path dir = home.library() / "dQw4w9WgXcQ";
    write(dir / "info.info.json",
          R"({"id":"dQw4w9WgXcQ","title":"英语 lesson","channel":"Teacher","duration":213,"fulltitle":"x"})");
    ASSERT_TRUE(write_meta(dir, "dQw4w9WgXcQ"));
    EXPECT_EQ(read(dir / "meta.json"),
              "{\n  \"id\": \"dQw4w9WgXcQ\",\n  \"title\": \"英语 lesson\",\n  \"channel\": \"Teacher\",\n"
              "  \"duration\": 213.0,\n  \"url\": \"" +
                  watch_link("dQw4w9WgXcQ") + "\"\n}");
    // Together with the count of entries below, this shows that only meta.json is left after a
    // successful write.
    EXPECT_FALSE(fs::exists(dir / "info.info.json"));
    // Only meta.json is left: no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The four inputs are text that is not JSON, an array, an object whose title, channel and duration
// all have the wrong type, and no info file at all (the empty string is never written). Each must
// still give meta.json with an empty title and channel, duration 0.0 and the watch link.
TEST(WriteMeta, FallsBackToDefaultsForABrokenMissingOrMistypedInfoFile) {
    parlova::testing::ScratchHome home;
    const std::string defaults_tail = "\"channel\": \"\",\n  \"duration\": 0.0,\n";
    for (std::string info : {"not json {", "[1,2]", R"({"title":5,"channel":null,"duration":"213"})", ""}) {
        fs::path dir = home.library() / "abcdefghijk";
        // Clears the folder between cases so the meta.json and info file of the previous case
        // cannot carry over.
        fs::remove_all(dir);
        if (!info.empty()) write(dir / "info.info.json", info);
        ASSERT_TRUE(write_meta(dir, "abcdefghijk")) << info;
        auto text = read(dir / "meta.json");
        EXPECT_NE(text.find("\"title\": \"\",\n  " + defaults_tail), std::string::npos) << text;
        EXPECT_NE(text.find(watch_link("abcdefghijk")), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "info.info.json"));
    }
}

// The old meta.json is longer than the new text, so any leftover tail would make parse_meta fail.
// The second call has no folder at all, so write_meta must create the nested folders itself.
TEST(WriteMeta, ReplacesAnEarlierMetaFileAndCreatesMissingFolders) {
    parlova::testing::ScratchHome home;
    fs::path dir = home.library() / "abcdefghijk";
    write(dir / "meta.json", "old text that is longer than the new one will be, by a good margin......");
    write(dir / "info.info.json", R"({"title":"new"})");
    ASSERT_TRUE(write_meta(dir, "abcdefghijk"));
    EXPECT_EQ(parse_meta(read(dir / "meta.json"))->title, "new");
    ASSERT_TRUE(write_meta(home.library() / "nested" / "zzzzzzzzzzz", "zzzzzzzzzzz"));
    EXPECT_TRUE(fs::exists(home.library() / "nested" / "zzzzzzzzzzz" / "meta.json"));
}

// A folder named meta.json makes the write fail. The error must be the operating system's own
// message, the info file must survive, and the count of 2 entries (that folder and the info file)
// shows that no temporary file was left behind.
TEST(WriteMeta, AnswersTheSystemsMessageAndKeepsTheInfoFileWhenMetaCannotBeWritten) {
    parlova::testing::ScratchHome home;
    fs::path dir = home.library() / "abcdefghijk";
    write(dir / "meta.json" / "inside", "a folder stands where meta.json goes");
    write(dir / "info.info.json", R"({"title":"t"})");
    auto r = write_meta(dir, "abcdefghijk");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory");
    EXPECT_TRUE(fs::exists(dir / "info.info.json"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// Here the video folder path is a regular file. Only the presence of some error text is checked,
// not its wording.
TEST(WriteMeta, FailsWhenTheFolderIsAFile) {
    parlova::testing::ScratchHome home;
    write(home.library() / "abcdefghijk", "a file");
    auto r = write_meta(home.library() / "abcdefghijk", "abcdefghijk");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

// A FIFO with no writer would block an ordinary read, so this test returning at all shows
// write_meta does not wait on it. The 100 000 nested brackets must be treated as unreadable rather
// than parsed. In both cases the result is defaults with an empty title, and the info path is
// removed.
TEST(WriteMeta, AnInfoFileThatIsAPipeOrNestedTooDeepGivesTheDefaultsWithoutWaiting) {
    parlova::testing::ScratchHome home;
    fs::path pipe_dir = home.library() / "pipepipepip";
    fs::create_directories(pipe_dir);
    ASSERT_EQ(::mkfifo((pipe_dir / "info.info.json").c_str(), 0644), 0);
    fs::path deep_dir = home.library() / "deepdeepdee";
    write(deep_dir / "info.info.json", R"({"title":"deep","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
    for (const auto& [dir, id] : {std::pair{pipe_dir, "pipepipepip"}, std::pair{deep_dir, "deepdeepdee"}}) {
        ASSERT_TRUE(write_meta(dir, id)) << id;
        auto meta = parse_meta(read(dir / "meta.json"));
        ASSERT_TRUE(meta) << id;
        EXPECT_EQ(meta->title, "") << id;
        EXPECT_FALSE(fs::exists(dir / "info.info.json")) << id;
    }
}
