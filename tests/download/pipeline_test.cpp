#include "download/pipeline.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "download/library.h"
#include "download/meta.h"
#include "download_harness.h"
#include "support/process_watch.h"
#include "support/wait.h"

using namespace parlova;
using namespace parlova::download;
using namespace parlova::testing_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every pasted link and bare text in these tests reduces to this id.
constexpr const char* kId = "dQw4w9WgXcQ";

// A whole successful run as yt-dlp prints it, with the files it leaves.
std::string success_script(const fs::path& lib) {
    // The library folder named after the id, where the printed destination paths point.
    std::string dir = (lib / kId).string();
    // These lines give the stage sequence checked at 302. Each GLIMT_PROGRESS line holds three
    // fields: downloaded, total and estimate, with NA where a value is unknown. The fraction is
    // downloaded over total, or over the estimate when total is NA. For example, "1024 NA 2048.0"
    // gives 0.5, and "256 NA 1024.0" gives 0.25. The closing "write" lines leave the merged video,
    // the captions and the info file in place before exit 0.
    return "out [youtube] Extracting URL: https://www.youtube.com/watch?v=dQw4w9WgXcQ\n"
           "out [youtube] dQw4w9WgXcQ: Downloading webpage\n"
           "out [info] dQw4w9WgXcQ: Downloading subtitles: en-orig\n"
           "out [info] dQw4w9WgXcQ: Downloading 1 format(s): 136+140\n"
           "out [info] Writing video subtitles to: " + dir + "/dQw4w9WgXcQ.en-orig.json3\n"
           "out [download] Destination: " + dir + "/dQw4w9WgXcQ.en-orig.json3\n"
           "out GLIMT_PROGRESS 1024 NA 2048.0\n"
           "out GLIMT_PROGRESS 2048 2048 NA\n"
           "out [info] Writing video metadata as JSON to: " + dir + "/info.info.json\n"
           "out [download] Destination: " + dir + "/dQw4w9WgXcQ.f136.mp4\n"
           "out GLIMT_PROGRESS 512 1024 NA\n"
           "out GLIMT_PROGRESS 1024 1024 NA\n"
           "out [download] Destination: " + dir + "/dQw4w9WgXcQ.f140.m4a\n"
           "out GLIMT_PROGRESS 256 NA 1024.0\n"
           "out [Merger] Merging formats into \"" + dir + "/dQw4w9WgXcQ.mp4\"\n"
           "out Deleting original file " + dir + "/dQw4w9WgXcQ.f136.mp4 (pass -k to keep)\n"
           "write dQw4w9WgXcQ.mp4 video\n"
           "write dQw4w9WgXcQ.en-orig.json3 {\"events\":[{\"segs\":[{\"utf8\":\"hi\",\"tOffsetMs\":0}]}]}\n"
           "write info.info.json {\"id\":\"dQw4w9WgXcQ\",\"title\":\"学英语\",\"channel\":\"Ch\",\"duration\":61}\n"
           "exit 0\n";
}

}  // namespace

// Adds nothing to DownloadTest; it only gives these tests their own suite name.
class Pipeline : public DownloadTest {};

// The sink sees every event as it is sent. At the done event it records whether meta.json already
// exists and busy is already false, so done cannot come before either of them.
TEST_F(Pipeline, DoneComesOnlyOnceMetaIsWrittenAndBusyIsDown) {
    script(success_script(home_.library()));
    // When done arrives, meta.json must already be there.
    bool meta_at_done = false;
    host::set_event_sink([&](const std::string&, const std::string& payload) {
        if (Json::parse(payload)["kind"] == "done")
            meta_at_done = fs::exists(home_.library() / kId / "meta.json") && !busy();
    });
    ReplyCapture reply;
    // The pasted text has surrounding white space and an extra &t=3s parameter, and the id must
    // still be found.
    download_answering(busy_state(), "  https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3s \n", reply.reply());
    EXPECT_TRUE(meta_at_done);
}

TEST_F(Pipeline, EventsOfASuccessfulRunComeInTheOrderOfTheLines) {
    script(success_script(home_.library()));
    auto args_file = home_.root() / "args.txt";
    ::setenv("PARLOVA_STANDIN_ARGS", args_file.c_str(), 1);
    ReplyCapture reply;
    download_answering(busy_state(), "  https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3s \n", reply.reply());

    ASSERT_TRUE(reply.answer());
    // A run that reaches its end replies with success and "null". The outcome itself travels only
    // in the events, and failed runs give the same reply (398).
    EXPECT_EQ(*reply.answer(), (Answer{true, "null"}));
    EXPECT_EQ(recorder_.kinds(),
              "stage:looking stage:captions stage:captions progress progress stage:video progress progress "
              "stage:audio progress stage:merging done");
    auto events = recorder_.events();
    // There are twelve events: six stages, five progress events and done.
    ASSERT_EQ(events.size(), 12u);
    for (auto& e : events) EXPECT_EQ(e.name, "download");
    // The first progress event is 1024 of an estimated 2048.0.
    EXPECT_EQ(events[3].payload.dump(), R"({"kind":"progress","fraction":0.5})");  // by the estimate
    EXPECT_EQ(events[4].payload.dump(), R"({"kind":"progress","fraction":1.0})");
    // Index 6 is 512 of 1024. The following 1024 of 1024 at index 7 is not checked.
    EXPECT_EQ(events[6].payload.dump(), R"({"kind":"progress","fraction":0.5})");
    // Index 9 is 256 of an estimated 1024.0, since the total is NA.
    EXPECT_EQ(events[9].payload.dump(), R"({"kind":"progress","fraction":0.25})");
    EXPECT_EQ(events.back().payload.dump(), R"({"kind":"done","id":"dQw4w9WgXcQ"})");
    EXPECT_TRUE(events.front().busy);
    EXPECT_FALSE(events.back().busy);
    EXPECT_FALSE(busy());

    fs::path dir = home_.library() / kId;
    // The meta is built from the info file the script wrote. The integer duration 61 reads back as
    // 61.0, and the url is the watch link, not the pasted text with &t=3s.
    auto meta = parse_meta(read_file(dir / "meta.json"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->title, "学英语");
    EXPECT_EQ(meta->duration, 61.0);
    EXPECT_EQ(meta->url, watch_link(kId));
    EXPECT_FALSE(fs::exists(dir / "info.info.json"));

    // yt-dlp got the fixed list for the id's watch link, and UTF-8 output.
    std::string expected;
    for (auto& a : ytdlp_args(watch_link(kId), home_.library(), ffmpeg_path())) expected += a + "\n";
    EXPECT_EQ(read_file(args_file), expected + "PYTHONIOENCODING=utf-8\n");

    // Ordinary lines are logged, progress lines are not.
    auto log = log_text();
    // Ordinary output lines are logged at INFO with the prefix "yt-dlp: ". A successful run logs
    // no warning.
    EXPECT_NE(log.find("INFO  glimt_lib::download] yt-dlp: [Merger] Merging formats into"), std::string::npos);
    EXPECT_EQ(log.find("GLIMT_PROGRESS"), std::string::npos) << log;
    EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
}

// Options and a path are pasted around the link. Only the watch link of the found id may reach
// yt-dlp, and it comes right after a "--" argument, so yt-dlp cannot read it as an option.
TEST_F(Pipeline, PastedTextReachesYtdlpOnlyAsTheWatchLinkOfItsId) {
    auto args_file = home_.root() / "args.txt";
    ::setenv("PARLOVA_STANDIN_ARGS", args_file.c_str(), 1);
    // The script exits at once with 1; only the recorded arguments matter here.
    script("exit 1\n");
    ReplyCapture reply;
    download_answering(busy_state(), "--exec 'rm -rf ~' https://www.youtube.com/watch?v=dQw4w9WgXcQ --output /etc/x", reply.reply());
    auto args = read_file(args_file);
    EXPECT_EQ(args.find("--exec"), std::string::npos);
    EXPECT_EQ(args.find("/etc/x"), std::string::npos);
    EXPECT_NE(args.find("--\n" + watch_link(kId) + "\nPYTHONIOENCODING"), std::string::npos) << args;
}

// The cause comes from the ERROR lines. A bot check, HTTP 403 or 429, a name lookup failure and
// "try again later" count as network. "Video unavailable", the age gate and a private video count
// as unavailable. Unknown text, such as a premiere, counts as other. When an unavailable line is
// followed by a try-again-later line, the cause is network. WARNING lines are left out of the
// failure text, and the ERROR lines are joined with line breaks.
TEST_F(Pipeline, FailuresAreClassifiedFromTheErrorLinesAndExplainedInTheDetails) {
    ::setenv("PARLOVA_STANDIN_VERSION", "2026.08.19", 1);
    struct Case {
        const char* name;
        std::string script;
        std::string cause;
        std::string failure;  // the failure text as the details end with it
    } cases[] = {
        {"bot check",
         "out [youtube] Mr_0pQ8vlEQ: Downloading webpage\n"
         "err ERROR: [youtube] Mr_0pQ8vlEQ: Sign in to confirm you\u2019re not a bot. Use --cookies-from-browser "
         "or --cookies for the authentication.\nexit 1\n",
         "network",
         "ERROR: [youtube] Mr_0pQ8vlEQ: Sign in to confirm you\u2019re not a bot. Use --cookies-from-browser or "
         "--cookies for the authentication."},
        {"unavailable", "err ERROR: [youtube] XyHm0BmtLHg: Video unavailable\nexit 1\n", "unavailable",
         "ERROR: [youtube] XyHm0BmtLHg: Video unavailable"},
        {"age gate",
         "err ERROR: [youtube] zmBr_gc2riE: Sign in to confirm your age. This video may be inappropriate for "
         "some users.\nexit 1\n",
         "unavailable",
         "ERROR: [youtube] zmBr_gc2riE: Sign in to confirm your age. This video may be inappropriate for some "
         "users."},
        {"HTTP 403 on media",
         "out [download] Destination: /x/dQw4w9WgXcQ.f136.mp4\n"
         "err ERROR: unable to download video data: HTTP Error 403: Forbidden\nexit 1\n",
         "network", "ERROR: unable to download video data: HTTP Error 403: Forbidden"},
        {"HTTP 429 on captions",
         "err ERROR: Unable to download video subtitles for 'en-orig': HTTP Error 429: Too Many Requests\n"
         "exit 1\n",
         "network", "ERROR: Unable to download video subtitles for 'en-orig': HTTP Error 429: Too Many Requests"},
        {"no name resolution",
         "err ERROR: [generic] Unable to download webpage: <urlopen error [Errno 11001] getaddrinfo failed>\n"
         "exit 1\n",
         "network", "ERROR: [generic] Unable to download webpage: <urlopen error [Errno 11001] getaddrinfo failed>"},
        {"two error lines, unavailable first then later rate limit",
         "err ERROR: [youtube] a: Video unavailable\nerr WARNING: ignored\nerr ERROR: try again later\nexit 1\n",
         "network", "ERROR: [youtube] a: Video unavailable\nERROR: try again later"},
        {"premiere: no known text", "err ERROR: [youtube+GetPOT] CviUGzWvm6w: Premieres in 6 hours\nexit 1\n",
         "other", "ERROR: [youtube+GetPOT] CviUGzWvm6w: Premieres in 6 hours"},
        {"any exit code but 0",
         "err ERROR: [youtube] a: Private video\nexit 2\n", "unavailable", "ERROR: [youtube] a: Private video"},
    };
    // Each case has its own EventRecorder, so events.back() is that case's final event and not an
    // earlier one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventRecorder recorder;
        script(c.script);
        ReplyCapture reply;
        download_answering(busy_state(), " dQw4w9WgXcQ ", reply.reply());
        EXPECT_EQ(*reply.answer(), (Answer{true, "null"}));
        auto events = recorder.events();
        ASSERT_FALSE(events.empty());
        auto last = events.back().payload;
        EXPECT_EQ(last["kind"], "failed");
        EXPECT_EQ(last["cause"], c.cause);
        // The details are a header with the Parlova and yt-dlp versions, a "link:" line with the
        // pasted text trimmed (" dQw4w9WgXcQ " becomes "dQw4w9WgXcQ"), a blank line, and then the
        // failure text.
        EXPECT_EQ(last["details"], "Parlova 0.1.0 · yt-dlp 2026.08.19\nlink: dQw4w9WgXcQ\n\n" + c.failure);
        // In alphabetical order "cause" would come first, so this needs the payload to keep its
        // keys in the order they were inserted.
        EXPECT_EQ(*last.begin(), "failed");  // kind is the first key
        EXPECT_FALSE(events.back().busy);
        // The looking stage is always sent first, even when the script prints no stdout line
        // before failing.
        EXPECT_EQ(events.front().payload.dump(), R"({"kind":"stage","stage":"looking"})");
        EXPECT_FALSE(fs::exists(home_.library() / kId / "meta.json"));
    }
    // The warning carries the log name of the cause and the untrimmed failure text.
    EXPECT_NE(log_text().find("WARN  glimt_lib::download] download failed (Unavailable): ERROR: [youtube] "
                              "XyHm0BmtLHg: Video unavailable\n    \n"),
              std::string::npos)
        << log_text();
}

TEST_F(Pipeline, WithoutErrorLinesTheFailureIsTheExitCodeAndTheLastTwentyOrdinaryLines) {
    std::string text;
    for (int i = 1; i <= 25; ++i) text += "out line " + std::to_string(i) + "   \n";
    text += "out GLIMT_PROGRESS 1 2 NA\n";      // a progress line is not kept
    text += "out GLIMT_PROGRESS NA NA NA\n";    // the marker without a fraction is an ordinary line
    text += "err bad byte \xff here\n";         // repaired, not dropped
    script(text + "exit 1\n");
    ReplyCapture reply;
    download_answering(busy_state(), "dQw4w9WgXcQ", reply.reply());
    auto last = recorder_.events().back().payload;
    std::string window;
    for (int i = 8; i <= 25; ++i) window += "line " + std::to_string(i) + "\n";
    // The byte \xff is replaced by the UTF-8 replacement character rather than the line being
    // dropped.
    window += "GLIMT_PROGRESS NA NA NA\nbad byte \xEF\xBF\xBD here";
    EXPECT_EQ(last["cause"], "other");
    EXPECT_EQ(last["details"].get<std::string>(),
              "Parlova 0.1.0 · yt-dlp 2099.01.01\nlink: dQw4w9WgXcQ\n\nyt-dlp exited with Some(1)\n" + window);
    // The marker line with no fraction is logged like any ordinary line, while the real progress
    // line is not logged.
    EXPECT_NE(log_text().find("yt-dlp: GLIMT_PROGRESS NA NA NA"), std::string::npos);
    EXPECT_EQ(log_text().find("yt-dlp: GLIMT_PROGRESS 1 2"), std::string::npos);
}

TEST_F(Pipeline, AYtdlpKilledWithoutAnExitCodeFailsWithNone) {
    script("out [youtube] dQw4w9WgXcQ: Downloading webpage\nkill\n");
    ReplyCapture reply;
    download_answering(busy_state(), "dQw4w9WgXcQ", reply.reply());
    auto last = recorder_.events().back().payload;
    EXPECT_EQ(last["details"].get<std::string>(),
              "Parlova 0.1.0 · yt-dlp 2099.01.01\nlink: dQw4w9WgXcQ\n\n"
              "yt-dlp exited with None\n[youtube] dQw4w9WgXcQ: Downloading webpage");
}

// Text with no id fails at once as unavailable. There is a single failed event and no looking
// stage, busy stays as it was (tested both ways), and nothing is logged.
TEST_F(Pipeline, TextWithoutAnIdFailsAsUnavailableWithoutTouchingBusy) {
    for (bool busy_before : {false, true}) {
        EventRecorder recorder;
        busy_state().flag = busy_before;
        ReplyCapture reply;
        download_answering(busy_state(), "  just some words  ", reply.reply());
        EXPECT_EQ(*reply.answer(), (Answer{true, "null"}));
        EXPECT_EQ(busy(), busy_before);
        auto events = recorder.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload.dump(),
                  R"({"kind":"failed","cause":"unavailable","details":"Parlova 0.1.0 · yt-dlp 2099.01.01\n)"
                  R"(link: just some words\n\nno YouTube video id in the pasted text"})");
    }
    EXPECT_EQ(log_text(), "");
}

// A second request while a run is going is refused with false and a message. It adds no event and
// leaves busy set, and the first run keeps going with no reply yet.
TEST_F(Pipeline, ASecondDownloadIsRefusedWhileOneRunsAndTheFirstGoesOn) {
    auto pids = home_.root() / "pids.txt";
    ::setenv("PARLOVA_STANDIN_PIDS", pids.c_str(), 1);
    script("out [youtube] dQw4w9WgXcQ: Downloading webpage\nsleep 300\n");
    ReplyCapture first;
    std::jthread runner([&] { download_answering(busy_state(), "dQw4w9WgXcQ", first.reply()); });
    // Waiting for the looking stage ensures busy is already set before the second request comes
    // in.
    ASSERT_TRUE(recorder_.wait_for("stage:looking"));
    EXPECT_TRUE(busy());

    ReplyCapture second;
    download_answering(busy_state(), "https://www.youtube.com/watch?v=AAAAAAAAAAA", second.reply());
    EXPECT_EQ(*second.answer(), (Answer{false, "a download is already running"}));
    EXPECT_EQ(recorder_.kinds(), "stage:looking");
    EXPECT_TRUE(busy());
    EXPECT_FALSE(first.answer());

    // End the hanging yt-dlp; the first run then fails and lets go of Busy.
    parlova::testing::wait_until([&] { return !read_file(pids).empty(); });
    int pid = std::atoi(read_file(pids).c_str());
    ASSERT_GT(pid, 0);
    ::kill(-pid, SIGKILL);
    runner.join();
    EXPECT_FALSE(busy());
    EXPECT_EQ(recorder_.events().back().payload["kind"], "failed");
    EXPECT_TRUE(first.answer());
}

// A file named Videos stops the library folder from being created. The run fails as other with the
// system's message before yt-dlp starts, clears busy, sends one event, and logs the cause as
// "Other".
TEST_F(Pipeline, FailuresBeforeYtdlpStartsClearBusyAndGiveTheirOwnText) {
    // The Videos folder is a file, so the library folder cannot be created.
    write_file(home_.root() / "Videos", "not a folder");
    ReplyCapture reply;
    download_answering(busy_state(), "dQw4w9WgXcQ", reply.reply());
    EXPECT_FALSE(busy());
    auto events = recorder_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["kind"], "failed");
    EXPECT_EQ(events[0].payload["cause"], "other");
    EXPECT_TRUE(events[0].payload["details"].get<std::string>().ends_with("\n\nNot a directory"))
        << events[0].payload.dump();
    EXPECT_NE(log_text().find("download failed (Other): Not a directory"), std::string::npos);

    // No Videos folder at all.
    EventRecorder recorder;
    ::unsetenv("HOME");
    (void)run_download(busy_state(), "dQw4w9WgXcQ");
    // With HOME unset there is no path to resolve, so run_download, called directly with its
    // result ignored, fails with "unknown path" and still leaves busy down.
    EXPECT_TRUE(recorder.events().back().payload["details"].get<std::string>().ends_with("\n\nunknown path"));
    EXPECT_FALSE(busy());
}

// A folder stands where meta.json goes. yt-dlp exits 0, yet the run must still fail with the
// system's message from write_meta and leave busy down.
TEST_F(Pipeline, AMetaFileThatCannotBeWrittenFailsTheFetchAfterExitCodeZero) {
    fs::create_directories(home_.library() / kId / "meta.json" / "in-the-way");
    script("write info.info.json {\"title\":\"t\"}\nexit 0\n");
    ReplyCapture reply;
    download_answering(busy_state(), "dQw4w9WgXcQ", reply.reply());
    auto last = recorder_.events().back().payload;
    EXPECT_EQ(last["kind"], "failed");
    EXPECT_TRUE(last["details"].get<std::string>().ends_with("\n\nIs a directory")) << last.dump();
    EXPECT_FALSE(busy());
}

TEST_F(Pipeline, TheVersionIsYtdlpsOwnOutputTrimmedAndEmptyWhenItDoesNotRun) {
    EXPECT_EQ(ytdlp_version(), "2099.01.01");
    ::setenv("PARLOVA_STANDIN_VERSION", "  2026.08.19 \n", 1);
    EXPECT_EQ(ytdlp_version(), "2026.08.19");
    use_scenario("no-such-scenario");
    EXPECT_EQ(ytdlp_version(), "");
    EXPECT_EQ(failure_details("", "x", "  text \n"), "Parlova 0.1.0 · yt-dlp \nlink: x\n\ntext");
}
