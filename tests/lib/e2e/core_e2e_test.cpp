#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_session.h"
#include "support/file_text.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using parlova::Json;
using parlova::testing::AppOptions;
using parlova::testing::AppSession;

namespace {

// A folder holding a stand-in desktop opener that appends every path it is given to a record file.
struct StandInOpener {
    fs::path dir;
    fs::path record;

    StandInOpener() {
        dir = fs::temp_directory_path() /
              ("parlova-opener-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        record = dir / "opened.txt";
        std::ofstream(dir / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
        fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    }
    ~StandInOpener() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The paths recorded so far, once there are at least that many (or after half a minute): the
    // opener runs on after the command has answered.
    std::vector<std::string> opened(std::size_t at_least) const {
        std::vector<std::string> out;
        parlova::testing::wait_until(
            [&] {
                std::ifstream in(record);
                out.clear();
                for (std::string l; std::getline(in, l);) out.push_back(l);
                return out.size() >= at_least;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(10));
        return out;
    }
};

}  // namespace

TEST(CoreThroughTheBridge, RightAfterStartUpNoDownloadRunsNoUpdateWaitsAndTheLogHasItsStartUpLine) {
    AppSession app;
    app.start();

    auto downloading = app.invoke("downloading");
    ASSERT_TRUE(downloading.ok) << downloading.error;
    EXPECT_EQ(downloading.value, Json(false));

    auto waiting = app.invoke("update_waiting");
    ASSERT_TRUE(waiting.ok) << waiting.error;
    EXPECT_TRUE(waiting.value.is_null()) << waiting.value.dump();

    const std::regex start_up(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  glimt_lib\] Parlova 0\.1\.0 starting\n)");
    std::string log = parlova::testing::file_text(app.log_dir() / "parlova.log");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(log, m, start_up)) << log;
}

TEST(CoreThroughTheBridge, ShowLogsCreatesTheLogFolderAndHandsItToTheOpener) {
    StandInOpener opener;
    AppSession app(AppOptions{.path_prefix = {opener.dir}});
    app.start();

    // The setup hook made the folder; take it away so that the command has to make it again.
    fs::remove_all(app.log_dir());
    auto shown = app.invoke("show_logs");
    ASSERT_TRUE(shown.ok) << shown.error;
    EXPECT_TRUE(shown.value.is_null());
    EXPECT_TRUE(fs::is_directory(app.log_dir()));
    EXPECT_EQ(opener.opened(1), std::vector<std::string>{app.log_dir().string()});
}

TEST(CoreThroughTheBridge, ThePageSeesArgumentFaultsAsRejectionsAndOtherNamesAsNotFound) {
    AppSession app;
    app.start();

    auto no_time = app.invoke("flag", R"({"id":"abcdefghijk"})");
    EXPECT_FALSE(no_time.ok);
    EXPECT_EQ(no_time.error, "invalid args `atMs` for command `flag`: command flag missing required key atMs");

    // A page's 1.0 reaches the program as 1, so a fraction through the bridge needs a fraction part.
    auto fraction = app.invoke("unflag", R"({"id":"abcdefghijk","line":1.5})");
    EXPECT_FALSE(fraction.ok);
    EXPECT_EQ(fraction.error, "invalid args `line` for command `unflag`: invalid type: floating point `1.5`, expected u64");

    auto negative = app.invoke("unflag", R"({"id":"abcdefghijk","line":-1})");
    EXPECT_FALSE(negative.ok);
    EXPECT_EQ(negative.error, "invalid args `line` for command `unflag`: invalid value: integer `-1`, expected u64");

    auto no_id = app.invoke("watch");
    EXPECT_FALSE(no_id.ok);
    EXPECT_EQ(no_id.error, "invalid args `id` for command `watch`: command watch missing required key id");

    for (const char* name : {"Play", "plays"}) {
        auto r = app.invoke(name, R"({"id":"abcdefghijk"})");
        EXPECT_FALSE(r.ok) << name;
        EXPECT_NE(r.error.find("not found"), std::string::npos) << name << ": " << r.error;
    }
}
