// library, play, show_folder, show_logs and download called as the dispatcher calls them, with a
// stand-in for the desktop's default handler on PATH that records what it was asked to open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <fmt/format.h>
#include <thread>

#include "download/library.h"
#include "download/meta.h"
#include "download/listing.h"
#include "download/state.h"
#include "support/scratch.h"
#include "host/runtime.h"
#include "support/reply_capture.h"
#include "lib/dispatch.h"
#include "support/wait.h"

using namespace parlova;
using parlova::testing::ReplyCapture;
namespace fs = std::filesystem;

namespace {

// An 11-character id, used throughout as both the video's folder name and its file stem.
constexpr const char* kId = "dQw4w9WgXcQ";

class LibraryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        host::reset_states_for_tests();
        host::manage(std::make_shared<download::Busy>());
        host::manage(std::make_shared<download::CaptionKinds>());
        // The default handler's stand-in: records its argument and fails when asked to. With
        // OPENER_HOLDS set it stays open, as a player in the foreground does, until that file
        // appears, and then records whether it was let go or gave up waiting (after a minute).
        bin_ = home_.root() / "bin";
        fs::create_directories(bin_);
        opened_ = home_.root() / "opened.txt";
        // The script's last line sets its exit status. It exits with success unless OPENER_FAILS
        // is non-empty.
        std::ofstream(bin_ / "xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n"
            << "if [ -n \"$OPENER_HOLDS\" ]; then\n"
            << "  i=0; while [ ! -e \"$OPENER_HOLDS\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
            << "  if [ -e \"$OPENER_HOLDS\" ]; then echo 'let go' >> '" << opened_.string() << "';"
            << " else echo 'gave up' >> '" << opened_.string() << "'; fi\n"
            << "fi\n[ -z \"$OPENER_FAILS\" ]\n";
        // owner_all gives the script execute permission, so it can be run when found on PATH.
        fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
        // getenv may return null; an empty string is kept in that case so TearDown always has a
        // value to restore.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
        ::unsetenv("OPENER_FAILS");
        ::unsetenv("OPENER_HOLDS");
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        ::unsetenv("OPENER_HOLDS");
        host::reset_states_for_tests();
    }

    // No drain of the runtime happens here, so the answer must already be captured when
    // `dispatch_command` returns. A missing answer fails the expectation and returns a default
    // `Answer` (not ok, empty text).
    parlova::testing::Answer call_inline(const char* name, const Json& args) {
        ReplyCapture capture;
        auto call = capture.call(name, args.dump());
        EXPECT_TRUE(dispatch_command(call));
        EXPECT_TRUE(capture.answer());
        return capture.answer().value_or(parlova::testing::Answer{});
    }
    std::string record() const {
        // When no opener has run yet the file is missing; the stream then fails and the range is
        // empty, so the record reads as "".
        std::ifstream in(opened_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The opener runs on after the command has answered: its record, once it holds this many lines
    // (or as it stands after half a minute).
    std::string opened(std::size_t lines) const {
        std::string text;
        parlova::testing::wait_until(
            [&] {
                text = record();
                // Each path, and each "let go" or "gave up" line, ends in a newline, so newlines
                // count the recorded lines.
                return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(10));
        return text;
    }
    void put(const fs::path& p, std::string_view text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    parlova::testing::ScratchHome home_;
    fs::path bin_, opened_;
    std::string old_path_;
};

}  // namespace

// `bytes` is the total of the folder's files: the meta text plus the five bytes of the mp4.
// "captions" is "missing" because no caption file was written, and a duration of 61 is answered as
// 61.0.
TEST_F(LibraryCommands, LibraryAnswersTheShelfAsACompactList) {
    auto empty = call_inline("library", Json::object());
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.text, "[]");

    std::string meta = download::meta_text({kId, "标题", "Ch", 61, download::watch_link(kId)});
    put(home_.library() / kId / "meta.json", meta);
    put(home_.library() / kId / (std::string(kId) + ".mp4"), "12345");
    auto shelf = call_inline("library", Json::object());
    EXPECT_TRUE(shelf.ok);
    EXPECT_EQ(shelf.text, R"([{"id":"dQw4w9WgXcQ","title":"标题","channel":"Ch","duration":61.0,"url":")" +
                              download::watch_link(kId) + R"(","video":true,"captions":"missing","bytes":)" +
                              std::to_string(meta.size() + 5) + "}]");
}

// Without HOME the library folder cannot be located, and the command answers with that error
// instead of an empty list.
TEST_F(LibraryCommands, LibraryAnswersUnknownPathWithoutAVideosFolder) {
    ::unsetenv("HOME");
    auto a = call_inline("library", Json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "unknown path");
}

TEST_F(LibraryCommands, PlayOpensTheVideoFileOrSaysWhyNot) {
    // "../etc" is refused as an id before any file is touched, so the record below is still empty.
    auto bad = call_inline("play", {{"id", "../etc"}});
    EXPECT_EQ(bad.text, "not a video id");
    auto missing = call_inline("play", {{"id", kId}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "video file missing");
    EXPECT_EQ(record(), "");

    // The file is found by its .webm extension, since there is no mp4.
    put(home_.library() / kId / (std::string(kId) + ".webm"), "v");
    auto played = call_inline("play", {{"id", kId}});
    EXPECT_TRUE(played.ok);
    EXPECT_EQ(played.text, "null");
    EXPECT_EQ(opened(1), (home_.library() / kId / (std::string(kId) + ".webm")).string() + "\n");

    // Only starting the opener counts: its own failure comes too late to be answered.
    ::setenv("OPENER_FAILS", "1", 1);
    EXPECT_TRUE(call_inline("play", {{"id", kId}}).ok);
    ::setenv("PATH", (home_.root() / "nothing").c_str(), 1);
    auto failed = call_inline("play", {{"id", kId}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, fmt::format("failed to open {}: No such file or directory",
                                       (home_.library() / kId / (std::string(kId) + ".webm")).string()));
    auto no_arg = call_inline("play", Json::object());
    EXPECT_EQ(no_arg.text, "invalid args `id` for command `play`: command play missing required key id");
}

// No id and a null id both open the library, and an id opens, after creating, that video's folder.
// That makes three opens, whose order is not assumed, hence the search for each path.
TEST_F(LibraryCommands, ShowFolderCreatesThenOpensTheLibraryOrAVideosFolder) {
    auto lib = call_inline("show_folder", Json::object());
    EXPECT_TRUE(lib.ok);
    EXPECT_TRUE(fs::is_directory(home_.library()));
    auto null_id = call_inline("show_folder", {{"id", nullptr}});
    EXPECT_TRUE(null_id.ok);
    auto video = call_inline("show_folder", {{"id", kId}});
    EXPECT_TRUE(video.ok);
    EXPECT_TRUE(fs::is_directory(home_.library() / kId));
    auto record = opened(3);
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 3) << record;
    for (const auto& folder : {home_.library(), home_.library(), home_.library() / kId})
        EXPECT_NE(record.find(folder.string() + "\n"), std::string::npos) << record;

    auto bad = call_inline("show_folder", {{"id", "a/../b"}});
    EXPECT_EQ(bad.text, "not a video id");
    put(home_.library() / "afile", "x");
    // A plain file named like an id stands where the folder would be created, and the answer is
    // the system's message for that.
    auto blocked = call_inline("show_folder", {{"id", "afile"}});
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.text, "Not a directory");
    auto wrong_type = call_inline("show_folder", {{"id", 5}});
    EXPECT_FALSE(wrong_type.ok);
    EXPECT_TRUE(wrong_type.text.starts_with("invalid args `id` for command `show_folder`: ")) << wrong_type.text;
}

// `download` reads its own arguments. A missing url gets the host's text and emits no event. A url
// with no id answers ok with null, and its failure goes out only as one `download` event.
TEST_F(LibraryCommands, DownloadReadsItsOwnArgumentAndAnswersNullForTextWithoutAnId) {
    std::vector<std::string> events;
    // Each event is recorded as its name followed directly by its payload.
    host::set_event_sink([&](const std::string& name, const std::string& payload) { events.push_back(name + payload); });
    ReplyCapture missing;
    auto missing_call = missing.call("download");
    ASSERT_TRUE(dispatch_command(missing_call));
    // `download` answers from the runtime, so the queue is drained before the answer is read.
    host::drain_runtime();
    ASSERT_TRUE(missing.answer());
    EXPECT_EQ(missing.answer()->text,
              "invalid args `url` for command `download`: command download missing required key url");
    EXPECT_TRUE(events.empty());

    ReplyCapture no_id;
    auto no_id_call = no_id.call("download", R"({"url":"hello"})");
    ASSERT_TRUE(dispatch_command(no_id_call));
    host::drain_runtime();
    ASSERT_TRUE(no_id.answer());
    EXPECT_EQ(*no_id.answer(), (parlova::testing::Answer{true, "null"}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with(R"(download{"kind":"failed","cause":"unavailable","details":"Parlova 0.1.0)"))
        << events[0];
    // Cleared because the sink captures the local `events` by reference.
    host::set_event_sink(nullptr);
}

TEST_F(LibraryCommands, OpeningCommandsAnswerWhileTheOpenerStaysOpen) {
    put(home_.library() / kId / (std::string(kId) + ".mp4"), "v");
    struct Case {
        const char* name;
        Json args;
    } cases[] = {
        {"play", {{"id", kId}}},
        {"show_folder", Json::object()},
        {"show_logs", Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the record makes `opened(2)` count only this case's two lines: the path, then
        // "let go".
        fs::remove(opened_);
        const fs::path release = home_.root() / (std::string(c.name) + ".release");
        ::setenv("OPENER_HOLDS", release.c_str(), 1);
        // The opener is let go only once the command has answered: a command that waits for it
        // answers only after the stand-in gave up.
        auto answer = call_inline(c.name, c.args);
        std::ofstream(release) << "go";
        EXPECT_TRUE(answer.ok) << answer.text;
        auto lines = opened(2);
        EXPECT_TRUE(lines.ends_with("let go\n")) << lines;
    }
}
