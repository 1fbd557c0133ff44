// The download pipeline in the real program, driven through the page's bridge: a fetch by the real
// yt-dlp from a loopback server, a failed fetch, the refusal of a second download, and the
// kill-on-close job when the program is killed outright.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app_session.h"
#include "loopback_server.h"
#include "support/process_watch.h"
#include "support/wait.h"

using namespace parlova;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kId = "Lo0pBackVid";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string kinds_of(const Json& events) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += ' ';
        out += e.value("kind", "?");
        if (e.contains("stage")) out += ":" + e["stage"].get<std::string>();
    }
    return out;
}

// Waits for an event of that kind among the captured ones.
Json wait_for_kind(parlova::testing::AppSession& app, const std::string& kind, std::chrono::seconds limit = 60s) {
    Json events;
    parlova::testing::wait_until(
        [&] {
            events = app.events("download");
            for (const auto& e : events)
                if (e.value("kind", "") == kind) return true;
            return false;
        },
        limit);
    return events;
}

// The real yt-dlp with the program's arguments, fetching from the test's loopback server.
std::string loopback_ytdlp(const std::string& base) {
    return "#!/bin/sh\nPARLOVA_LOOPBACK_BASE='" + base + "'\n" +
           read_file(std::string(PARLOVA_SOURCE_DIR) + "/tests/download/standins/loopback.sh");
}

// Loopback fetches must not go through a proxy of the machine.
const parlova::testing::AppOptions kNoProxy{
    .env = {{"http_proxy", ""}, {"https_proxy", ""}, {"HTTP_PROXY", ""}, {"HTTPS_PROXY", ""}}};

// The program with the real yt-dlp beside it, fetching from a loopback server, its download events
// captured.
struct LoopbackFetch {
    parlova::testing::AppSession app{kNoProxy};
    testing_support::LoopbackVideoServer server{app.root() / "served", kId};

    // Starts the program; false when the loopback server did not come up.
    bool start() {
        if (!server.ok()) return false;
        app.put_sidecar("yt-dlp", loopback_ytdlp(server.base()));
        app.start();
        app.capture("download");
        return true;
    }
};

// Starts a download without waiting for its answer (the command answers when yt-dlp has ended).
void start_download(parlova::testing::AppSession& app, const std::string& url) {
    app.eval_js(R"(const [url] = arguments;
                   window.__dlAnswer = null;
                   window.__PARLOVA__.invoke('download', { url }).then(
                     (v) => { window.__dlAnswer = { ok: true, value: v === undefined ? null : v }; },
                     (e) => { window.__dlAnswer = { ok: false, error: String(e) }; });
                   return true;)",
                Json::array({url}));
}

}  // namespace

TEST(DownloadInTheApp, APastedLinkIsFetchedByTheRealYtdlpAndListsOnTheShelf) {
    if (!testing_support::have_real_tools()) GTEST_SKIP() << "yt-dlp, ffmpeg or python3 missing";
    LoopbackFetch fetch;
    ASSERT_TRUE(fetch.start());
    auto& app = fetch.app;

    auto answer = app.invoke("download", R"({"url":" https://www.youtube.com/watch?v=Lo0pBackVid&t=1 "})");
    ASSERT_TRUE(answer.ok) << answer.error << app.output();
    EXPECT_TRUE(answer.value.is_null());
    Json events = wait_for_kind(app, "done");
    std::string kinds = kinds_of(events);
    EXPECT_TRUE(kinds.starts_with("stage:looking stage:video progress")) << kinds << app.output();
    EXPECT_TRUE(kinds.ends_with("progress done")) << kinds;
    EXPECT_EQ(events.back()["id"], kId);
    EXPECT_EQ(app.invoke("downloading").value, false);

    auto shelf = app.invoke("library");
    ASSERT_TRUE(shelf.ok) << shelf.error;
    ASSERT_EQ(shelf.value.size(), 1u);
    EXPECT_EQ(shelf.value[0]["id"], kId);
    EXPECT_EQ(shelf.value[0]["video"], true);
    EXPECT_TRUE(fs::exists(app.library_dir() / kId / "meta.json"));
    EXPECT_FALSE(fs::exists(app.library_dir() / kId / "info.info.json"));
}

TEST(DownloadInTheApp, AFailedFetchEndsWithItsCauseAndDetailsAndLeavesTheShelfEmpty) {
    if (!testing_support::have_real_tools()) GTEST_SKIP() << "yt-dlp, ffmpeg or python3 missing";
    LoopbackFetch fetch;
    ASSERT_TRUE(fetch.start());
    auto& app = fetch.app;

    auto answer = app.invoke("download", R"({"url":"https://youtu.be/NotThere123"})");
    ASSERT_TRUE(answer.ok) << answer.error;
    Json events = wait_for_kind(app, "failed");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["stage"], "looking");
    const Json& failed = events.back();
    EXPECT_EQ(failed["kind"], "failed");
    EXPECT_EQ(failed["cause"], "network");
    std::string details = failed["details"];
    EXPECT_TRUE(details.starts_with("Parlova 0.1.0 · yt-dlp 20")) << details;
    EXPECT_NE(details.find("link: https://youtu.be/NotThere123\n\nERROR: "), std::string::npos) << details;
    EXPECT_EQ(app.invoke("downloading").value, false);
    EXPECT_EQ(app.invoke("library").value, Json::array());

    // Text without an id never starts yt-dlp.
    auto no_id = app.invoke("download", R"({"url":"not a link"})");
    ASSERT_TRUE(no_id.ok);
    events = app.wait_for_events("download", events.size() + 1);
    EXPECT_EQ(events.back()["cause"], "unavailable");
    EXPECT_TRUE(events.back()["details"].get<std::string>().ends_with("no YouTube video id in the pasted text"));
}

TEST(DownloadInTheApp, ASecondDownloadIsRefusedAndKillingTheAppEndsYtdlpAndWhatItStarted) {
    parlova::testing::AppSession app({.real_sidecars = false});
    fs::path pids = app.root() / "pids.txt";
    // A yt-dlp that starts a grandchild, says where it is and then hangs.
    app.put_sidecar("yt-dlp", "#!/bin/sh\n"
                              "if [ \"$1\" = --version ]; then echo 2099.01.01; exit 0; fi\n"
                              "sleep 300 &\n"
                              "echo \"$$ $!\" > '" + pids.string() + "'\n"
                              "echo '[youtube] dQw4w9WgXcQ: Downloading webpage'\n"
                              "exec sleep 301\n");
    app.start();
    app.capture("download");
    start_download(app, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    Json events = wait_for_kind(app, "stage");
    ASSERT_EQ(kinds_of(events), "stage:looking") << app.output();
    EXPECT_EQ(app.invoke("downloading").value, true);

    auto second = app.invoke("download", R"({"url":"https://www.youtube.com/watch?v=AAAAAAAAAAA"})");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, "a download is already running");
    EXPECT_EQ(app.invoke("downloading").value, true);
    EXPECT_EQ(kinds_of(app.events("download")), "stage:looking");

    parlova::testing::wait_until([&] { return !read_file(pids).empty(); });
    int child = 0, grandchild = 0;
    std::istringstream(read_file(pids)) >> child >> grandchild;
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(proc::process_running(child));
    ASSERT_TRUE(proc::process_running(grandchild));

    ::kill(app.app_pid(), SIGKILL);
    EXPECT_TRUE(proc::gone_within(child, 10s)) << "yt-dlp " << child << " outlived the app";
    EXPECT_TRUE(proc::gone_within(grandchild, 10s)) << "its child " << grandchild << " outlived the app";
    if (proc::process_running(child)) ::kill(-child, SIGKILL);
}
