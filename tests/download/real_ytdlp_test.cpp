// The real yt-dlp of this machine, with the program's own argument list, fetching from a real HTTP
// server on the loopback address.
#include <gtest/gtest.h>

#include "download/library.h"
#include "download/listing.h"
#include "download/pipeline.h"
#include "download/ytdlp.h"
#include "download_harness.h"
#include "loopback_server.h"

using namespace parlova;
using namespace parlova::download;
using namespace parlova::testing_support;
namespace fs = std::filesystem;

namespace {
// The file the loopback server serves as "<id>.mp4". The watch link of this id reaches the server
// through the loopback scenario.
constexpr const char* kId = "Lo0pBackVid";
}

class RealYtdlp : public DownloadTest {
protected:
    void SetUp() override {
        if (!have_real_tools()) GTEST_SKIP() << "yt-dlp, ffmpeg or python3 missing";
        DownloadTest::SetUp();
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        server_.emplace(home_.root() / "served", kId);
        ASSERT_TRUE(server_->ok()) << "the loopback server did not start";
        ::setenv("PARLOVA_LOOPBACK_BASE", server_->base().c_str(), 1);
        use_scenario("loopback.sh");
    }
    void TearDown() override {
        // Stops the server before the fixture's own teardown.
        server_.reset();
        DownloadTest::TearDown();
    }
    std::optional<LoopbackVideoServer> server_;
};

// Runs the real yt-dlp directly with the program's argument list and checks the program's line
// rules on its real output. The last fraction must be 1.0, the only stage must be Video because a
// single file needs no merging, and both the video and the info file must land in the library
// folder of the id.
TEST_F(RealYtdlp, AcceptsTheArgumentListAndPrintsTheLinesTheRulesRead) {
    host::SpawnOptions options;
    options.args = ytdlp_args(server_->base() + "/" + kId + ".mp4", home_.library(), "/usr/bin/ffmpeg");
    options.env.emplace_back("PYTHONIOENCODING", "utf-8");
    auto child = host::spawn_program("/usr/bin/yt-dlp", options);
    ASSERT_TRUE(child) << child.error();
    std::vector<double> fractions;
    std::vector<Stage> stages;
    std::string all;
    std::optional<int> code;
    // next yields output lines until the Terminated event, which carries the exit code.
    while (auto e = child->next()) {
        if (e->kind == host::ChildEvent::Kind::Terminated) {
            code = e->exit_code;
            break;
        }
        all += e->line + "\n";
        if (auto f = progress_fraction(e->line)) fractions.push_back(*f);
        if (auto s = stage_of_line(e->line)) stages.push_back(*s);
    }
    EXPECT_EQ(code, 0) << all;
    ASSERT_FALSE(fractions.empty()) << all;
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_EQ(stages, std::vector<Stage>{Stage::Video}) << all;
    EXPECT_TRUE(fs::exists(home_.library() / kId / (std::string(kId) + ".mp4")));
    EXPECT_TRUE(fs::exists(home_.library() / kId / "info.info.json"));
}

// Runs the full pipeline from a watch link. The last two events must be progress 1.0 and then
// done. The info file is consumed, and the shelf shows one item whose title is the id, with
// captions missing because the server serves none.
TEST_F(RealYtdlp, FetchesIntoTheLibraryWithEventsAndListsOnTheShelf) {
    ReplyCapture reply;
    download_answering(busy_state(), std::string("https://www.youtube.com/watch?v=") + kId, reply.reply());
    EXPECT_EQ(*reply.answer(), (Answer{true, "null"}));
    auto events = recorder_.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().payload.dump(), R"({"kind":"stage","stage":"looking"})");
    EXPECT_EQ(events.back().payload.dump(), R"({"kind":"done","id":"Lo0pBackVid"})") << log_text();
    EXPECT_FALSE(events.back().busy);
    std::string kinds = recorder_.kinds();
    EXPECT_NE(kinds.find("stage:video progress"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("progress done"), std::string::npos) << kinds;
    EXPECT_EQ(events[events.size() - 2].payload.dump(), R"({"kind":"progress","fraction":1.0})");

    fs::path dir = home_.library() / kId;
    EXPECT_TRUE(fs::exists(dir / "Lo0pBackVid.mp4"));
    EXPECT_FALSE(fs::exists(dir / "info.info.json"));
    auto shelf = list_library();
    ASSERT_TRUE(shelf);
    ASSERT_EQ(shelf->size(), 1u);
    auto item = to_json(shelf->front());
    EXPECT_EQ(item["id"], kId);
    EXPECT_EQ(item["title"], kId);  // what the plain-file extractor calls it
    EXPECT_EQ(item["video"], true);
    EXPECT_EQ(item["captions"], "missing");
    EXPECT_EQ(item["url"], watch_link(kId));
    EXPECT_NE(log_text().find("yt-dlp: [download] Destination: "), std::string::npos);
}

// The server has no file for this id, so the real yt-dlp reports HTTP 404. The cause is network,
// the header carries the real version, and no meta.json is written.
TEST_F(RealYtdlp, AFileTheServerDoesNotHaveFailsWithTheRealErrorAndVersion) {
    ReplyCapture reply;
    download_answering(busy_state(), "https://www.youtube.com/watch?v=NotThere123", reply.reply());
    auto last = recorder_.events().back().payload;
    ASSERT_EQ(last["kind"], "failed");
    std::string details = last["details"];
    EXPECT_TRUE(details.starts_with("Parlova 0.1.0 · yt-dlp 20")) << details;
    EXPECT_NE(details.find("\nlink: https://www.youtube.com/watch?v=NotThere123\n\nERROR: "), std::string::npos)
        << details;
    EXPECT_NE(details.find("HTTP Error 404"), std::string::npos) << details;
    EXPECT_EQ(last["cause"], "network");  // "Unable to download webpage"
    EXPECT_FALSE(busy());
    EXPECT_FALSE(fs::exists(home_.library() / "NotThere123" / "meta.json"));
}
