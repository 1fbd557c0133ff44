// The caption commands in the real program, called through the page's bridge.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "app_session.h"
#include "support/file_text.h"

using namespace parlova;

namespace {

// An id of eleven letters, digits, underscore and dash, the shape watch accepts; the same text
// behind "../" is refused.
constexpr const char* kId = "aBcD3fG_1-z";

// Reads a JSON Lines file into one record per line, in file order.
std::vector<Json> journal(const std::filesystem::path& file) {
    std::vector<Json> out;
    std::istringstream lines(parlova::testing::file_text(file));
    for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
    return out;
}

}  // namespace

TEST(CaptionCommandsInTheApp, WatchAnswersAFetchedVideoAndTheFlagCommandsKeepItsFlagsAndJournal) {
    const auto corpus = std::filesystem::path(PARLOVA_FIXTURES_DIR) / "json3" / "ytenglishhub_asr_en_raw.json3";

    parlova::testing::AppSession app;
    const auto folder = app.library_dir() / kId;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (std::string(kId) + ".mp4"), std::ios::binary) << "placeholder video bytes";
    std::filesystem::copy_file(corpus, folder / (std::string(kId) + ".en-orig.json3"));
    // Unsorted flags with one index past the corpus's 402 lines: watch answers only [2,9], sorted,
    // while each later write keeps 100000 and sorts the new index in.
    std::ofstream(folder / "flags.json") << "[9,2,100000]";
    app.start();

    auto watch = app.invoke("watch", R"({"id":"aBcD3fG_1-z"})");
    ASSERT_TRUE(watch.ok) << watch.error << "\n" << app.output();
    EXPECT_EQ(watch.value["video"], std::filesystem::canonical(folder / (std::string(kId) + ".mp4")).string());
    const Json& lines = watch.value["lines"];
    ASSERT_EQ(lines.size(), 402u);
    EXPECT_EQ(lines[0]["text"], "hey in today's lesson I'm going to help");
    // Key order does not survive the page's own JSON handling; the in-process tests check it.
    EXPECT_EQ(nlohmann::json(lines[0]["words"][0]),
              nlohmann::json::parse(R"({"text":"hey","startMs":2399,"endMs":2600})"));
    EXPECT_EQ(watch.value["flags"], Json::parse("[2,9]"));

    // 1.5 s into line 5: late enough that the press means line 5 itself.
    const std::uint64_t at = lines[5]["startMs"].get<std::uint64_t>() + 1500;
    auto flag = app.invoke("flag", fmt::format(R"({{"id":"{}","atMs":{}}})", kId, at));
    ASSERT_TRUE(flag.ok) << flag.error;
    EXPECT_EQ(flag.value, 5);
    EXPECT_EQ(parlova::testing::file_text(folder / "flags.json"), "[2,5,9,100000]");

    auto flag_line = app.invoke("flag_line", R"({"id":"aBcD3fG_1-z","line":7})");
    ASSERT_TRUE(flag_line.ok) << flag_line.error;
    // flag_line takes a line index directly and answers null, unlike flag, which answers the index
    // it chose from a time.
    EXPECT_TRUE(flag_line.value.is_null());
    auto unflag = app.invoke("unflag", R"({"id":"aBcD3fG_1-z","line":2})");
    ASSERT_TRUE(unflag.ok) << unflag.error;
    EXPECT_TRUE(unflag.value.is_null());
    EXPECT_EQ(parlova::testing::file_text(folder / "flags.json"), "[5,7,9,100000]");

    const auto records = journal(app.data_dir() / "history.jsonl");
    // Three flag commands ran but only two records are expected: flag and flag_line are
    // journalled, unflag is not, and only the time-based flag records atMs.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["kind"], "flag");
    EXPECT_EQ(records[0]["videoId"], kId);
    EXPECT_EQ(records[0]["line"], 5);
    EXPECT_EQ(records[0]["atMs"], at);
    EXPECT_EQ(records[1]["line"], 7);
    EXPECT_FALSE(records[1].contains("atMs"));

    auto again = app.invoke("watch", R"({"id":"aBcD3fG_1-z"})");
    ASSERT_TRUE(again.ok) << again.error;
    // A fresh watch after the writes still leaves 100000 out, so out-of-range entries are filtered
    // when answered, not dropped from the file.
    EXPECT_EQ(again.value["flags"], Json::parse("[5,7,9]"));

    // A path-like id is refused with this exact error text.
    auto refused = app.invoke("watch", R"({"id":"../aBcD3fG_1-z"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "not a video id");
    // A negative atMs is refused at argument decoding; the error text names both the argument and
    // the command.
    auto damaged = app.invoke("flag", R"({"id":"aBcD3fG_1-z","atMs":-1})");
    EXPECT_FALSE(damaged.ok);
    EXPECT_TRUE(damaged.error.starts_with("invalid args `atMs` for command `flag`: ")) << damaged.error;
}

namespace {

// json3 text of one-word lines, one every 3 s, each lasting 2 s.
std::string lines_json3(const std::vector<std::string>& words) {
    // Line i starts at i*3000 ms and lasts 2000 ms, so three words give [0,2000], [3000,5000] and
    // [6000,8000]; the comma goes before every event but the first.
    std::string events;
    for (std::size_t i = 0; i < words.size(); ++i)
        events += fmt::format(R"({}{{"tStartMs":{},"dDurationMs":2000,"segs":[{{"utf8":"{}"}}]}})", i ? "," : "", i * 3000,
                              words[i]);
    return R"({"events":[)" + events + "]}";
}

}  // namespace

TEST(CaptionCommandsInTheApp, AVideoFetchedAgainIsWatchedAndFlaggedByItsNewCaptions) {
    parlova::testing::AppSession app;
    // The stub copies whatever this file holds at the time of each download, so fetch rewrites it
    // before each one.
    const std::filesystem::path next = app.root() / "next.json3";
    // A yt-dlp that puts the video, its info and the captions waiting in `next` into the folder.
    app.put_sidecar("yt-dlp", fmt::format(R"(#!/bin/sh
if [ "$1" = --version ]; then echo 2099.01.01; exit 0; fi
out=""; prev=""
for a in "$@"; do
  if [ "$prev" = "-o" ] && [ -z "$out" ]; then out="$a"; fi
  prev="$a"
done
dir=$(dirname "$out" | sed "s/%(id)s/{0}/g")
mkdir -p "$dir"
echo '[youtube] {0}: Downloading webpage'
printf 'video' > "$dir/{0}.mp4"
cp '{1}' "$dir/{0}.en-orig.json3"
printf '%s' '{{"title":"Fetched twice","channel":"Stand-in","duration":9}}' > "$dir/info.info.json"
exit 0
)",
                                          kId, next.string()));
    app.start();
    const std::string watch_args = fmt::format(R"({{"id":"{}"}})", kId);
    const auto fetch = [&](const std::vector<std::string>& words) {
        std::ofstream(next, std::ios::binary) << lines_json3(words);
        auto r = app.invoke("download", fmt::format(R"({{"url":"https://youtu.be/{}"}})", kId));
        // ASSERT inside the lambda only leaves the lambda, so the test goes on to the text check,
        // which then shows the failure as well.
        ASSERT_TRUE(r.ok) << r.error;
    };
    const auto texts = [&] {
        auto watch = app.invoke("watch", watch_args);
        std::vector<std::string> out;
        // An error becomes a one-element list, so the EXPECT_EQ below prints it in place of a bare
        // mismatch.
        if (!watch.ok) return std::vector<std::string>{"error: " + watch.error};
        for (const auto& line : watch.value["lines"]) out.push_back(line["text"].get<std::string>());
        return out;
    };

    fetch({"old", "lines"});
    EXPECT_EQ(texts(), (std::vector<std::string>{"old", "lines"}));
    // Deleted and fetched again in the same run, now with other captions.
    std::filesystem::remove_all(app.library_dir() / kId);
    fetch({"new", "lines", "here"});
    EXPECT_EQ(texts(), (std::vector<std::string>{"new", "lines", "here"}));
    // 1.5 s into the third line, which the old captions did not have.
    auto flag = app.invoke("flag", fmt::format(R"({{"id":"{}","atMs":7500}})", kId));
    ASSERT_TRUE(flag.ok) << flag.error;
    EXPECT_EQ(flag.value, 2);
    EXPECT_EQ(parlova::testing::file_text(app.library_dir() / kId / "flags.json"), "[2]");
}
