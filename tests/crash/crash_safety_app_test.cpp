// The real program killed with SIGKILL at random moments while it writes: during a run of flag
// writes, during a download by a yt-dlp stand-in and during a send to the AnkiConnect stand-in.
// Afterwards every file the program writes is absent, the old or the new whole file; the journal
// is whole JSON lines; and nothing the program started (children, their children, the web view's
// own processes) is still alive.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app_session.h"
#include "cards/media.h"
#include "cards/standin.h"
#include "dict/fixture_pack.h"
#include "download/meta.h"
#include "support/file_text.h"
#include "support/wait.h"

using namespace parlova;
using namespace std::chrono_literals;
using parlova::testing::AppSession;
using parlova::testing::file_text;
namespace fs = std::filesystem;

namespace {

constexpr const char* kId = "cRa5hT3st_1";

// The moments are random, but a failure names the seed that reproduces them.
std::mt19937& rng() {
    static std::mt19937 engine = [] {
        const unsigned seed = std::random_device{}();
        std::fprintf(stderr, "crash moments seed %u\n", seed);
        return std::mt19937(seed);
    }();
    return engine;
}
int random_in(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng()); }

// Every process on the machine whose environment names the session's home: whatever the program
// started, at any depth, inherits it. The WebDriver server is the test's, not the program's.
std::vector<int> processes_of(const AppSession& app, int driver_pid) {
    const std::string marker = "HOME=" + app.home().string();
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (pid == driver_pid || pid == ::getpid()) continue;
        std::string env = file_text(e.path() / "environ");
        std::string stat = file_text(e.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        std::istringstream entries(env);
        for (std::string entry; std::getline(entries, entry, '\0');) {
            if (entry == marker) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

// Waits until the program's last descendant is gone; answers those still alive after the limit.
std::vector<int> survivors(const AppSession& app, int driver_pid) {
    std::vector<int> left;
    parlova::testing::wait_until([&] { return (left = processes_of(app, driver_pid)).empty(); }, 15s, 50ms);
    return left;
}

std::string describe(const std::vector<int>& pids) {
    std::string out;
    for (int pid : pids) {
        std::string cmd = file_text(fmt::format("/proc/{}/cmdline", pid));
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        out += fmt::format("{} {}\n", pid, cmd);
    }
    return out;
}

// Kills the program outright and checks that it takes everything it started with it.
void kill_and_check_descendants(AppSession& app) {
    const int driver_pid = app.driver().pid();
    ASSERT_GT(app.app_pid(), 0);
    ::kill(app.app_pid(), SIGKILL);
    auto left = survivors(app, driver_pid);
    EXPECT_TRUE(left.empty()) << "outlived the program:\n" << describe(left);
    for (int pid : left) ::kill(pid, SIGKILL);
}

// The journal as whole JSON lines; a line that is not one fails the test.
std::vector<Json> journal(const AppSession& app) {
    std::vector<Json> out;
    std::istringstream lines(file_text(app.data_dir() / "history.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        Json record = Json::parse(line, nullptr, false);
        EXPECT_TRUE(record.is_object()) << "a journal line is not a record: " << line;
        out.push_back(record);
    }
    return out;
}

std::vector<std::string> temporary_files(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const auto name = e.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp")) out.push_back(name);
    }
    return out;
}

// Starts a loop of flag_line calls in the page: lines 0, 1, 2, ... one after the other, each only
// once the one before it was answered; window.__flagged counts the answers.
void start_flagging(AppSession& app, int from) {
    app.eval_js(R"(const [id, from] = arguments;
                   window.__flagged = from;
                   (async () => {
                     for (let line = from; ; line++) {
                       await window.__PARLOVA__.invoke('flag_line', { id, line });
                       window.__flagged = line + 1;
                     }
                   })();
                   return true;)",
                Json::array({kId, from}));
}

// The page's processes of the session's web view.
std::vector<int> web_processes(AppSession& app) {
    std::vector<int> out;
    for (int pid : processes_of(app, app.driver().pid())) {
        if (file_text(fmt::format("/proc/{}/cmdline", pid)).find("/WebKitWebProcess") != std::string::npos)
            out.push_back(pid);
    }
    return out;
}

}  // namespace

// The page's processes end by themselves when the program is gone, but only once they get to run:
// a busy or starved one lingers for seconds, a stopped one for good. Stopped, they still go with
// the killed program. (The network process is left to end by itself, after it has written the web
// storage; see the storage test of the host.)
TEST(KilledWhileItWrites, TheWebViewsProcessesGoWithTheProgramEvenWhenTheyCannotRun) {
    AppSession app;
    app.start();
    const auto helpers = web_processes(app);
    ASSERT_FALSE(helpers.empty());
    for (int pid : helpers) ::kill(pid, SIGSTOP);
    kill_and_check_descendants(app);
    app.stop();
}

TEST(KilledWhileItWrites, FlagsStayAWholeListTheJournalWholeLinesAndLeftoversGoWithTheNextWrite) {
    AppSession app;
    const fs::path folder = app.library_dir() / kId;
    fs::create_directories(folder);
    int flagged = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        app.start();
        start_flagging(app, flagged);
        const int moment = flagged + random_in(1, 60);
        ASSERT_TRUE(app.eventually(fmt::format("window.__flagged >= {}", moment), 120s)) << app.output();
        kill_and_check_descendants(app);
        app.stop();

        // The file is one whole list: every line from 0 up to the last write that was renamed in.
        const std::string text = file_text(folder / "flags.json");
        Json flags = Json::parse(text, nullptr, false);
        ASSERT_TRUE(flags.is_array()) << "flags.json is not a whole list: " << text;
        ASSERT_GE(flags.size(), static_cast<std::size_t>(moment));
        for (std::size_t i = 0; i < flags.size(); ++i) ASSERT_EQ(flags[i], i) << text;
        flagged = static_cast<int>(flags.size());

        // One record per flag, in order. A kill may fall between a flag and its record, and the
        // next round goes on from the flags on disk, so each round may leave one line without one.
        auto records = journal(app);
        ASSERT_GE(records.size() + round + 1, static_cast<std::size_t>(flagged));
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_LT(records[i]["line"].get<int>(), flagged);
            if (i > 0) EXPECT_GT(records[i]["line"].get<int>(), records[i - 1]["line"].get<int>());
        }
    }

    // What killed writers left behind goes with the next write.
    app.start();
    auto again = app.invoke("flag_line", fmt::format(R"({{"id":"{}","line":{}}})", kId, flagged));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
    EXPECT_EQ(Json::parse(file_text(folder / "flags.json")).size(), static_cast<std::size_t>(flagged + 1));
    app.stop();
}

TEST(KilledWhileItWrites, ADownloadLeavesNoHalfMetaFileAndNothingItStarted) {
    AppSession app({.real_sidecars = false});
    const fs::path steps = app.root() / "steps.txt";
    // A yt-dlp that starts a process of its own, writes the video's files step by step and marks
    // each step, so the test can kill the program at any of them.
    app.put_sidecar("yt-dlp", fmt::format(R"(#!/bin/sh
if [ "$1" = --version ]; then echo 2099.01.01; exit 0; fi
out=""; prev=""
for a in "$@"; do
  if [ "$prev" = "-o" ] && [ -z "$out" ]; then out="$a"; fi
  prev="$a"
done
dir=$(dirname "$out" | sed "s/%(id)s/{0}/g")
mkdir -p "$dir"
sleep 300 &
echo started >> '{1}'
echo '[youtube] {0}: Downloading webpage'
for i in 1 2 3 4 5 6 7 8 9 10; do
  head -c 4096 /dev/urandom >> "$dir/{0}.mp4"
  echo "step $i" >> '{1}'
  sleep 0.05
done
printf '%s' '{{"events":[{{"tStartMs":0,"segs":[{{"utf8":"hi"}}]}}]}}' > "$dir/{0}.en-orig.json3"
printf '%s' '{{"title":"Crash test","channel":"Stand-in","duration":3}}' > "$dir/info.info.json"
echo done >> '{1}'
exit 0
)",
                                          kId, steps.string()));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        fs::remove_all(app.library_dir() / kId);
        fs::remove(steps);
        app.start();
        app.capture("download");
        app.eval_js(R"(window.__PARLOVA__.invoke('download', { url: arguments[0] }); return true;)",
                    Json::array({fmt::format("https://www.youtube.com/watch?v={}", kId)}));
        // A moment from the stand-in's first step to the program's own writes after it ended.
        const int moment = random_in(1, 13);
        auto lines = [&] {
            const std::string text = file_text(steps);
            return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        };
        parlova::testing::wait_until([&] { return lines() >= std::min(moment, 12); }, 120s, 10ms);
        if (moment == 13) app.wait_for_events("download", 2, 60s);  // at the end, with meta.json being written
        kill_and_check_descendants(app);
        app.stop();

        const fs::path meta = app.library_dir() / kId / "meta.json";
        if (fs::exists(meta)) {
            auto parsed = download::parse_meta(file_text(meta));
            ASSERT_TRUE(parsed) << "meta.json is not whole: " << file_text(meta);
            EXPECT_EQ(parsed->title, "Crash test");
        }
    }
}

TEST(KilledWhileItWrites, ASendLeavesOnlyWholeClipsWholeJournalLinesAndNoFfmpeg) {
    AppSession app;
    const std::vector<std::string> words = {"apple", "bread", "cloud", "dance", "eagle", "flame", "grape", "horse"};
    std::vector<parlova::dict_fixture::Word> entries;
    for (const auto& w : words) entries.push_back({w, "", "n. \u4E1C\u897F", "a thing", "", ""});
    parlova::dict_fixture::write_pack(app.data_dir() / "packs" / "en-zh.sqlite", entries);
    const fs::path folder = app.library_dir() / kId;
    fs::create_directories(folder);
    std::string events;
    for (int i = 0; i < 8; ++i) {
        if (i) events += ",";
        events += fmt::format(R"({{"tStartMs":{},"dDurationMs":900,"segs":[{{"utf8":"the {} here"}}]}})", i * 1000, words[i]);
    }
    std::ofstream(folder / (std::string(kId) + ".en-orig.json3")) << R"({"events":[)" << events << "]}";
    parlova::testing::make_test_video(folder / (std::string(kId) + ".mp4"), 9);
    Json picks = Json::array();
    for (int i = 0; i < 8; ++i) picks.push_back({{"videoId", kId}, {"line", i}, {"word", words[i]}, {"at", 1}});

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        parlova::testing::AnkiStandIn anki;
        fs::remove_all(folder / "clips");
        app.start();
        app.eval_js(R"(window.__PARLOVA__.invoke('send_cards', { picks: arguments[0] }); return true;)",
                    Json::array({picks}));
        // A moment among the requests of the send: each pick asks Anki for its media and its note.
        const std::size_t moment = static_cast<std::size_t>(random_in(1, 12));
        parlova::testing::wait_until([&] { return anki.requests().size() >= moment; }, 120s, 10ms);
        kill_and_check_descendants(app);
        app.stop();

        if (fs::exists(folder / "clips")) {
            for (const auto& e : fs::directory_iterator(folder / "clips")) {
                const auto name = e.path().filename().string();
                if (name.find(".part.") != std::string::npos) continue;  // ffmpeg's own, replaced by the next cut
                auto probed = parlova::testing::probe(e.path());
                ASSERT_TRUE(probed.is_object() && probed.contains("format")) << name << " is not a whole clip";
                EXPECT_GT(std::stod(probed["format"]["duration"].get<std::string>()), 0.5) << name;
            }
        }
        for (const auto& record : journal(app)) EXPECT_EQ(record["kind"], "sent");
    }
}
