// watch, flag, flag_line and unflag called as the dispatcher calls them, over a video folder in a
// temporary home.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "captions/captions.h"
#include "support/scratch.h"
#include "host/paths.h"
#include "host/runtime.h"
#include "lib/dispatch.h"
#include "support/reply_capture.h"

using namespace parlova;
using parlova::testing::Answer;
using parlova::testing::ReplyCapture;

namespace {

constexpr const char* kId = "Xy_9-abcDEF";

std::string events_of(std::initializer_list<std::pair<int, int>> spans) {
    std::string events;
    int n = 0;
    for (auto [start, end] : spans) {
        if (!events.empty()) events += ",";
        // The doubled braces are fmt's escape for literal braces, so only the three {} slots are
        // filled.
        events += fmt::format(R"({{"tStartMs":{},"dDurationMs":{},"segs":[{{"utf8":"line {}"}}]}})", start,
                              end - start, n++);
    }
    return R"({"events":[)" + events + "]}";
}

// Each test gets a scratch home, a state registry holding only captions::Parsed, and an empty
// video folder named kId under the library.
class CaptionCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before manage so that a parse cached by an earlier test cannot leak in;
        // WatchKeepsTheFirstParseUntilTheProgramEnds shows that a parse, once made, is kept.
        host::reset_states_for_tests();
        host::manage(std::make_shared<captions::Parsed>());
        folder_ = home_.library() / kId;
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { host::reset_states_for_tests(); }

    // Files are written and read in binary, so the tests can compare flags.json byte for byte; get
    // answers nullopt for a missing file, which lets tests prove the file was never created.
    void put(const std::string& name, const std::string& content) {
        std::ofstream(folder_ / name, std::ios::binary) << content;
    }
    std::optional<std::string> get(const std::string& name) const { return read_file(folder_ / name); }
    static std::optional<std::string> read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void with_video() { put(std::string(kId) + ".mp4", "not really a video"); }
    void with_captions(const std::string& json3) { put(std::string(kId) + ".en-orig.json3", json3); }

    // The journal's records, parsed; empty when there is no journal.
    std::vector<Json> history() const {
        std::vector<Json> out;
        // The journal lives in the app data folder, not in the video folder, so flags for every
        // video land in one history.jsonl with one JSON record per line.
        auto text = read_file(*host::app_data_dir() / "history.jsonl");
        if (!text) return out;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
        return out;
    }

    // For commands that answer before dispatch returns. It checks that dispatch_command accepted
    // the call and that an answer is already captured; if not, it hands back a failing "<no
    // answer>" so the test can still report its later expectations.
    Answer inline_call(const char* name, const Json& args) {
        ReplyCapture capture;
        auto call = capture.call(name, args.dump());
        EXPECT_TRUE(dispatch_command(call));
        EXPECT_TRUE(capture.answer()) << name << " did not answer before it returned";
        return capture.answer().value_or(Answer{false, "<no answer>"});
    }
    // The task answers from the blocking pool.
    Answer watch(const Json& args) {
        ReplyCapture capture;
        // Watch goes through the shim and then blocks on capture.wait(), because its answer
        // arrives later from the blocking pool rather than during dispatch.
        dispatch_command_shim(capture.call("watch", args.dump()));
        return capture.wait();
    }
    Answer flag(std::uint64_t at) { return inline_call("flag", {{"id", kId}, {"atMs", at}}); }
    Answer flag_line(std::uint64_t line) {
        return inline_call("flag_line", {{"id", kId}, {"line", line}});
    }
    Answer unflag(std::uint64_t line) {
        return inline_call("unflag", {{"id", kId}, {"line", line}});
    }

    parlova::testing::ScratchHome home_;
    std::filesystem::path folder_;
};

}  // namespace

// Ten lines means valid indices 0 to 9, so from the stored [40,2,9,10] only 2 and 9 survive; they
// keep the order they have in the file.
TEST_F(CaptionCommands, WatchAnswersThePathTheLinesAndOnlyTheFlagsBelowTheLineCount) {
    with_video();
    with_captions(events_of({{0, 900}, {1000, 1900}, {2000, 2900}, {3000, 3900}, {4000, 4900}, {5000, 5900},
                             {6000, 6900}, {7000, 7900}, {8000, 8900}, {9000, 9900}}));
    put("flags.json", "[40,2,9,10]");
    auto a = watch({{"id", kId}});
    ASSERT_TRUE(a.ok) << a.text;
    const Json answer = Json::parse(a.text);
    // The expected path is canonical, so the check does not depend on how the temporary home was
    // spelled.
    const auto video = std::filesystem::canonical(folder_ / (std::string(kId) + ".mp4")).string();
    EXPECT_EQ(answer["video"], video);
    ASSERT_EQ(answer["lines"].size(), 10u);
    EXPECT_EQ(answer["flags"], Json::parse("[2,9]"));
    // Key order is part of the answer.
    EXPECT_TRUE(a.text.starts_with(fmt::format(
        R"({{"video":{},"lines":[{{"startMs":0,"endMs":900,"text":"line 0","words":[{{"text":"line","startMs":0,"endMs":450}},)",
        Json(video).dump()))) << a.text;
    EXPECT_TRUE(a.text.ends_with(R"(]}],"flags":[2,9]})")) << a.text;
    // The filtering of out-of-range flags happens only in the answer; the file keeps 40 and 10.
    EXPECT_EQ(get("flags.json"), "[40,2,9,10]");  // reading never rewrites
}

TEST_F(CaptionCommands, WatchAnswersTheCanonicalPathOfTheVideo) {
    const auto elsewhere = home_.root() / "store" / "real.mp4";
    std::filesystem::create_directories(elsewhere.parent_path());
    std::ofstream(elsewhere) << "x";
    // The video is a .webm symlink to a file outside the folder, and the answer must name the
    // target, not the link.
    std::filesystem::create_symlink(elsewhere, folder_ / (std::string(kId) + ".webm"));
    with_captions(events_of({{0, 100}}));
    auto a = watch({{"id", kId}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(Json::parse(a.text)["video"], std::filesystem::canonical(elsewhere).string());
}

TEST_F(CaptionCommands, WatchRefusesWhatItCannotShow) {
    struct Case {
        const char* what;
        Json args;
        bool video;
        const char* captions;
        const char* error;
    } cases[] = {
        {"no video file, captions present", {{"id", kId}}, false, R"({"events":[]})", "the video file is missing"},
        {"an id that climbs out", {{"id", "../x"}}, true, R"({"events":[]})", "not a video id"},
        {"an empty id", {{"id", ""}}, true, R"({"events":[]})", "not a video id"},
        {"no captions", {{"id", kId}}, true, nullptr, "this video has no captions"},
        {"captions without events", {{"id", kId}}, true, R"({"events":{}})", "captions have no events"},
        {"no id", Json::object(), true, R"({"events":[]})",
         "invalid args `id` for command `watch`: command watch missing required key id"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh registry and an emptied folder, so a parse or file left by
        // the previous case cannot change the error.
        host::reset_states_for_tests();
        host::manage(std::make_shared<captions::Parsed>());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        if (c.video) with_video();
        if (c.captions) with_captions(c.captions);
        auto a = watch(c.args);
        EXPECT_FALSE(a.ok) << c.what;
        EXPECT_EQ(a.text, c.error) << c.what;
    }
}

TEST_F(CaptionCommands, WatchKeepsTheFirstParseUntilTheProgramEnds) {
    with_video();
    with_captions(events_of({{0, 100}}));
    auto first = watch({{"id", kId}});
    // The captions are rewritten with a second line, yet the second answer must equal the first,
    // because the first parse stays cached in captions::Parsed.
    with_captions(events_of({{0, 100}, {200, 300}}));
    auto second = watch({{"id", kId}});
    ASSERT_TRUE(first.ok && second.ok) << first.text << second.text;
    EXPECT_EQ(first.text, second.text);
}

TEST_F(CaptionCommands, WatchOfCaptionsWithoutUsableEventsAnswersNoLinesAndNoFlags) {
    with_video();
    // The only event is an aAppend carrying just a newline, which yields no lines; with zero
    // lines, flags 0 and 1 are both out of range and dropped.
    with_captions(R"({"events":[{"tStartMs":0,"aAppend":1,"segs":[{"utf8":"\n"}]}]})");
    put("flags.json", "[0,1]");
    auto a = watch({{"id", kId}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(Json::parse(a.text)["lines"], Json::array());
    EXPECT_EQ(Json::parse(a.text)["flags"], Json::array());
}

TEST_F(CaptionCommands, ADamagedFlagsFileFailsEveryCommandAndStaysAsItWas) {
    with_video();
    with_captions(events_of({{0, 1000}, {2000, 3000}}));
    // Four damaged forms are tried: an object, a fractional index, a negative index and an empty
    // file. Each of the four commands must fail with the same prefix, and the file must stay
    // byte-identical.
    for (const char* damaged : {"{}", "[1.5]", "[-1]", ""}) {
        put("flags.json", damaged);
        for (const auto& a : {watch({{"id", kId}}), flag(2500), flag_line(1), unflag(1)}) {
            EXPECT_FALSE(a.ok) << damaged;
            EXPECT_TRUE(a.text.starts_with("flags.json is damaged: ")) << damaged << ": " << a.text;
        }
        EXPECT_EQ(get("flags.json"), damaged);
    }
    // A failed command journals nothing, not even a flag press.
    EXPECT_TRUE(history().empty());
}

TEST_F(CaptionCommands, FlagStoresTheChosenLineAndJournalsEveryPress) {
    // The spans overlap from 4500 to 5000. At 4800 the answer is 0, so the earlier line that still
    // covers the time wins over the later one that has just started.
    with_captions(events_of({{1000, 5000}, {4500, 8000}}));
    auto a = flag(4800);  // 300 ms into B, still inside A
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "0");
    auto b = flag(4800);
    EXPECT_EQ(b.text, "0");
    auto c = flag(7000);
    EXPECT_EQ(c.text, "1");
    EXPECT_EQ(get("flags.json"), "[0,1]");

    const auto records = history();
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        EXPECT_EQ(r["kind"], "flag");
        EXPECT_EQ(r["videoId"], kId);
        EXPECT_EQ(r["line"], i < 2 ? 0 : 1);
        EXPECT_EQ(r["atMs"], i < 2 ? 4800 : 7000);
        EXPECT_TRUE(r["ts"].is_number_unsigned());
    }
}

TEST_F(CaptionCommands, FlagBeforeTheFirstLineOrWithoutLinesAnswersNullAndWritesNothing) {
    with_captions(events_of({{1000, 2000}}));
    // 999 ms is before the first line starts at 1000, so there is no line to flag and the answer
    // is null.
    auto early = flag(999);
    ASSERT_TRUE(early.ok) << early.text;
    EXPECT_EQ(early.text, "null");

    // Dropping the cached parse is required here; otherwise the new empty captions would never be
    // read.
    host::reset_states_for_tests();
    host::manage(std::make_shared<captions::Parsed>());
    with_captions(R"({"events":[]})");
    auto empty = flag(5000);
    ASSERT_TRUE(empty.ok) << empty.text;
    EXPECT_EQ(empty.text, "null");

    EXPECT_EQ(get("flags.json"), std::nullopt);
    EXPECT_TRUE(history().empty());
}

TEST_F(CaptionCommands, FlagPassesOnCaptionAndIdErrorsAndArgumentFaults) {
    auto none = flag(10);
    EXPECT_EQ(none.text, "this video has no captions");
    auto bad_id = inline_call("flag", {{"id", "a/b"}, {"atMs", 1}});
    EXPECT_EQ(bad_id.text, "not a video id");
    // A fractional atMs is rejected while the arguments are parsed, before any captions or flags
    // are touched.
    auto bad_time = inline_call("flag", {{"id", kId}, {"atMs", 1.5}});
    EXPECT_FALSE(bad_time.ok);
    EXPECT_TRUE(bad_time.text.starts_with("invalid args `atMs` for command `flag`: ")) << bad_time.text;
    EXPECT_EQ(get("flags.json"), std::nullopt);
    EXPECT_TRUE(history().empty());
}

TEST_F(CaptionCommands, FlagLineStoresAnyIndexAndJournalsItWithoutATime) {
    // flag_line needs no captions, answers null and stores any index, even 40. The file is kept
    // sorted, so adding 3 afterwards gives [3,40].
    auto a = flag_line(40);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    auto b = flag_line(3);
    ASSERT_TRUE(b.ok) << b.text;
    EXPECT_EQ(get("flags.json"), "[3,40]");
    const auto records = history();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["line"], 40);
    EXPECT_EQ(records[0]["videoId"], kId);
    EXPECT_FALSE(records[0].contains("atMs"));
    EXPECT_EQ(records[1]["line"], 3);

    // Beyond the last line it stays in the file but not in the watch answer.
    with_video();
    // With four lines, only indices 0 to 3 are valid, so 40 is hidden from watch and 3 is shown.
    with_captions(events_of({{0, 100}, {200, 300}, {400, 500}, {600, 700}}));
    auto w = watch({{"id", kId}});
    ASSERT_TRUE(w.ok) << w.text;
    EXPECT_EQ(Json::parse(w.text)["flags"], Json::parse("[3]"));
}

TEST_F(CaptionCommands, UnflagRewritesTheFileEvenWhenNothingWasFlaggedAndJournalsNothing) {
    // With no flags file, unflag still writes one, holding "[]".
    auto fresh = unflag(4);
    ASSERT_TRUE(fresh.ok) << fresh.text;
    EXPECT_EQ(fresh.text, "null");
    EXPECT_EQ(get("flags.json"), "[]");

    // Removing 4, which is absent, still normalises the file: spaces dropped, duplicates merged
    // and values sorted, so [ 7, 3, 3, 5 ] becomes [3,5,7].
    put("flags.json", "[ 7, 3, 3, 5 ]");
    ASSERT_TRUE(unflag(4).ok);
    EXPECT_EQ(get("flags.json"), "[3,5,7]");
    ASSERT_TRUE(unflag(5).ok);
    EXPECT_EQ(get("flags.json"), "[3,7]");
    EXPECT_TRUE(history().empty());

    auto bad = inline_call("unflag", {{"id", ".."}, {"line", 1}});
    EXPECT_EQ(bad.text, "not a video id");
}

TEST_F(CaptionCommands, WatchShowsPathBytesThatAreNotTextAsReplacementCharacters) {
    // The byte 0xE9 alone is not valid UTF-8. The answer must carry U+FFFD, encoded as EF BF BD,
    // in its place rather than fail.
    const auto odd_home = home_.root() / "caf\xE9";
    ::setenv("HOME", odd_home.c_str(), 1);
    const auto folder = odd_home / "Videos" / "Parlova" / kId;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (std::string(kId) + ".mkv")) << "x";
    std::ofstream(folder / (std::string(kId) + ".en-orig.json3")) << events_of({{0, 100}});
    auto a = watch({{"id", kId}});
    ASSERT_TRUE(a.ok) << a.text;
    const std::string video = Json::parse(a.text)["video"];
    EXPECT_NE(video.find("caf\xEF\xBF\xBD/Videos/Parlova/"), std::string::npos) << video;
    ::setenv("HOME", home_.root().c_str(), 1);
}

// The dot, control characters, newline, tab and an embedded NUL fail the id check. The remaining
// ids pass that check, but their folder does not exist and is not created, so the save fails with
// ENOENT. A folder that is a symlink leading out of the library is refused as not a video folder.
TEST_F(CaptionCommands, FlagWritesWithHostileIdsNeverCreateOrReachOutsideAVideoFolder) {
    const auto outside = home_.root() / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, home_.library() / "linkedaway");
    std::filesystem::create_directories(home_.library() / "aaaa");
    // The length of 11 is given explicitly so the string keeps its embedded NUL instead of
    // stopping at it.
    const std::string with_nul("aaaa\0aaaaaa", 11);
    struct Case {
        std::string id;
        const char* error;  // from flag_line and unflag
    } cases[] = {
        {".", "not a video id"},
        {"a\nb", "not a video id"},
        {"a\rb", "not a video id"},
        {with_nul, "not a video id"},
        {"\x01x", "not a video id"},
        {"x\x7f", "not a video id"},
        {"\t", "not a video id"},
        {"$(touch x)", "could not save flags: No such file or directory"},
        {"--help", "could not save flags: No such file or directory"},
        {"CON", "could not save flags: No such file or directory"},
        {" ", "could not save flags: No such file or directory"},
        {"linkedaway", "could not save flags: not a video folder"},
    };
    for (const auto& c : cases) {
        const Json args_line{{"id", c.id}, {"line", 1}};
        auto line = inline_call("flag_line", args_line);
        EXPECT_FALSE(line.ok) << Json(c.id).dump();
        EXPECT_EQ(line.text, c.error) << Json(c.id).dump();
        auto un = inline_call("unflag", args_line);
        EXPECT_FALSE(un.ok) << Json(c.id).dump();
        EXPECT_EQ(un.text, c.error) << Json(c.id).dump();
        auto f = inline_call("flag", {{"id", c.id}, {"atMs", 0}});
        EXPECT_FALSE(f.ok) << Json(c.id).dump();
    }
    // After every case, the library must hold only the three entries made above: no folder was
    // created, nothing was written through the link, and no flags.json landed in the library root.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home_.library())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Xy_9-abcDEF", "aaaa", "linkedaway"}));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_TRUE(std::filesystem::is_empty(home_.library() / "aaaa"));
    EXPECT_FALSE(std::filesystem::exists(home_.library() / "flags.json"));
    EXPECT_TRUE(history().empty());
}
