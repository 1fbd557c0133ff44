// The pack's life cycle against a real HTTPS server on loopback: download once, refuse what is not
// a pack, keep an existing file, and open a pack that appears.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "dict/dict.h"
#include "dict/fixture_pack.h"
#include "dict/pack.h"
#include "dict/pack_server.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/runtime.h"
#include "support/env.h"
#include "support/file_text.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace parlova;
using dict::PackState;
using dict_fixture::PackServer;
using dict_fixture::ScratchDir;

namespace {

class PackLifeCycle : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        // The roaming app data of the test's own wine prefix; no pack from an earlier test.
        std::filesystem::remove_all(pack_path().parent_path());
#else
        parlova::testing::set_env("HOME", home_.path().string());
        parlova::testing::set_env("XDG_DATA_HOME", (home_.path() / "data").string());
#endif
        // Only the proxies a test sets itself.
        for (const char* var : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            parlova::testing::unset_env(var);
        log::reset_for_tests();
        log::install({}, log::Output::open_file(home_.path() / "test.log", false).value());
        dict_.source = dict::PackSource{server_.url(), server_.ca_file()};
    }
    void TearDown() override {
        host::drain_runtime();  // the download task holds on to `dict_`
        log::reset_for_tests();
    }

#ifdef _WIN32
    fs::path pack_path() const { return host::app_data_dir().value() / "packs" / "en-zh.sqlite"; }
#else
    fs::path pack_path() const { return home_.path() / "data" / "com.kelvo.glimt" / "packs" / "en-zh.sqlite"; }
#endif
    std::string log_text() const { return parlova::testing::file_text(home_.path() / "test.log"); }
    // A pack file made here, to be served or dropped into place.
    fs::path make_pack(const std::string& name, const std::vector<dict_fixture::Word>& words, bool with_forms = true) {
        fs::path p = home_.path() / "made" / name;
        dict_fixture::write_pack(p, words, {}, with_forms);
        return p;
    }
    // Waits until the server has seen n requests.
    void wait_for_requests(size_t n) {
        parlova::testing::wait_until([&] { return server_.requests().size() >= n; });
        ASSERT_GE(server_.requests().size(), n);
    }
    // Lets the download task end.
    void settle() { host::drain_runtime(); }
    bool loaded() {
        std::lock_guard lock(dict_.mutex);
        return dict_.pack != nullptr;
    }

    ScratchDir home_;
    PackServer server_;
    dict::Dict dict_;
};

}  // namespace

TEST_F(PackLifeCycle, TheFirstStartDownloadsOnceWhileCallersMeanwhileSeeFetching) {
    server_.answer_file(make_pack("good.sqlite", {{"hello", "", "int. \u4F60\u597D"}}));
    server_.hold();
    dict::init_pack(dict_);
    wait_for_requests(1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dict::pack_state(dict_), PackState::Fetching);
        dict::init_pack(dict_);
    }
    server_.release();
    settle();
    EXPECT_EQ(dict::pack_state(dict_), PackState::Ready);
    EXPECT_FALSE(dict_.fetching.load());

    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto request = Json::parse(requests[0]);
    EXPECT_EQ(request["path"], "/packs/en-zh.sqlite");
    // Nothing of the program's own: no agent, no credentials, no extra headers (a connection
    // header is the HTTP client's transport, not the program's).
    for (auto& [name, value] : request["headers"].items())
        EXPECT_TRUE(name == "Host" || name == "Accept" || name == "Connection") << name << ": " << value;

    EXPECT_TRUE(fs::exists(pack_path()));
    EXPECT_FALSE(fs::exists(fs::path(pack_path()).replace_extension("sqlite.part")));
    EXPECT_NE(log_text().find("INFO  glimt_lib::dict] dict: pack ready\n"), std::string::npos) << log_text();
    auto gloss = dict::lookup_word(dict_, "Hello");
    ASSERT_TRUE(gloss);
    EXPECT_EQ(gloss->translation, "int. \u4F60\u597D");
}

TEST_F(PackLifeCycle, AFailureStatusLogsItsLineAndTheNextAskDownloadsAgain) {
    struct Case {
        int status;
        const char* text;
    } cases[] = {{404, "404 Not Found"}, {503, "503 Service Unavailable"}, {599, "599 <unknown status code>"}};
    for (const auto& c : cases) {
        server_.answer(c.status, "<html>no</html>");
        dict::init_pack(dict_);
        settle();
        EXPECT_NE(log_text().find("ERROR glimt_lib::dict] dict: pack fetch failed: " + server_.url() + ": HTTP " +
                                  c.text + "\n"),
                  std::string::npos)
            << log_text();
        EXPECT_FALSE(loaded());
        EXPECT_FALSE(dict_.fetching.load());
    }
    server_.hold();
    EXPECT_EQ(dict::pack_state(dict_), PackState::Fetching);
    wait_for_requests(4);
    server_.release();
    settle();
    EXPECT_EQ(server_.requests().size(), 4u);
    EXPECT_FALSE(fs::exists(pack_path()));
}

TEST_F(PackLifeCycle, BodiesThatAreNotSqliteAreRefusedAndTheFileInPlaceStays) {
    fs::create_directories(pack_path().parent_path());
    std::ofstream(pack_path(), std::ios::binary) << "an older, damaged pack";
    const char* bodies[] = {"<!DOCTYPE html><html><body>Welcome</body></html>", "SQLite format 3"};
    for (const char* body : bodies) {
        server_.answer(200, body);
        dict::init_pack(dict_);
        settle();
        EXPECT_EQ(parlova::testing::file_text(pack_path()), "an older, damaged pack") << body;
        EXPECT_FALSE(loaded());
    }
    const std::string text = log_text();
    EXPECT_NE(text.find("WARN  glimt_lib::dict] dict: pack at " + pack_path().string() +
                        " unusable (file is not a database); refetching\n"),
              std::string::npos)
        << text;
    size_t refused = 0;
    for (size_t at = 0; (at = text.find("dict: pack fetch failed: download is not a SQLite file\n", at)) != std::string::npos;
         ++at)
        ++refused;
    EXPECT_EQ(refused, 2u) << text;
}

TEST_F(PackLifeCycle, APackWithoutFormsIsStoredThenRefusedAndFetchedAgain) {
    const fs::path no_forms = make_pack("no-forms.sqlite", {{"hello"}}, false);
    server_.answer_file(no_forms);
    dict::init_pack(dict_);
    settle();
    EXPECT_EQ(parlova::testing::file_text(pack_path()), parlova::testing::file_text(no_forms));
    EXPECT_FALSE(loaded());
    EXPECT_NE(log_text().find("ERROR glimt_lib::dict] dict: pack fetch failed: no such table: forms\n"), std::string::npos)
        << log_text();

    server_.answer_file(make_pack("good.sqlite", {{"hello"}}));
    dict::init_pack(dict_);
    settle();
    EXPECT_NE(log_text().find("WARN  glimt_lib::dict] dict: pack at " + pack_path().string() +
                              " unusable (no such table: forms); refetching\n"),
              std::string::npos)
        << log_text();
    EXPECT_TRUE(loaded());
    EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(PackLifeCycle, AFileSystemFailureLogsTheSystemsText) {
    server_.answer_file(make_pack("good.sqlite", {{"hello"}}));
    // The ".part" file cannot be written where a folder stands.
    fs::create_directories(fs::path(pack_path()).replace_extension("sqlite.part"));
    dict::init_pack(dict_);
    settle();
    // The system's own texts: writing where a folder stands, and renaming over a folder.
#ifdef _WIN32
    const std::string write_failed = "ERROR glimt_lib::dict] dict: pack fetch failed: Access denied.\n";
#else
    const std::string write_failed = "ERROR glimt_lib::dict] dict: pack fetch failed: Is a directory\n";
#endif
    const std::string rename_failed = "ERROR glimt_lib::dict] dict: pack fetch failed: Is a directory\n";
    EXPECT_NE(log_text().find(write_failed), std::string::npos) << log_text();
    EXPECT_FALSE(loaded());
    EXPECT_FALSE(fs::exists(pack_path()));

    // Nor renamed over a folder that holds something.
    fs::remove(fs::path(pack_path()).replace_extension("sqlite.part"));
    fs::create_directories(pack_path() / "inside");
    dict::init_pack(dict_);
    settle();
    const std::string text = log_text();
    EXPECT_NE(text.find("WARN  glimt_lib::dict] dict: pack at " + pack_path().string() + " unusable ("), std::string::npos)
        << text;
    EXPECT_NE(text.find(rename_failed, text.find(write_failed) + write_failed.size()), std::string::npos)
        << text;  // after the write's failure, the rename's
    EXPECT_FALSE(loaded());
    EXPECT_TRUE(fs::exists(pack_path() / "inside"));
}

TEST_F(PackLifeCycle, APackWithEmptyTablesIsStored) {
    server_.answer_file(make_pack("empty.sqlite", {}));
    dict::init_pack(dict_);
    settle();
    EXPECT_EQ(dict::pack_state(dict_), PackState::Ready);
    EXPECT_FALSE(dict::lookup_word(dict_, "hello"));
}

TEST_F(PackLifeCycle, APackDroppedIntoPlaceWhileNothingIsLoadedIsOpenedByTheNextAsk) {
    server_.answer(404, "");
    dict::init_pack(dict_);
    settle();
    ASSERT_FALSE(loaded());
    dict_fixture::write_pack(pack_path(), {{"hello"}});
    EXPECT_EQ(dict::pack_state(dict_), PackState::Ready);
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(PackLifeCycle, AnExistingUsablePackIsOpenedWithoutADownload) {
    dict_fixture::write_pack(pack_path(), {{"hello"}});
    dict::init_pack(dict_);
    EXPECT_TRUE(loaded());
    EXPECT_FALSE(dict_.fetching.load());
    settle();
    EXPECT_TRUE(server_.requests().empty());
}

// The proxy variables are the Linux system's proxy settings; Windows keeps its own elsewhere.
#ifndef _WIN32
TEST_F(PackLifeCycle, TheDownloadGoesThroughTheSystemsProxy) {
    const int proxy = server_.start_proxy();
    parlova::testing::set_env("https_proxy", "http://127.0.0.1:" + std::to_string(proxy));
    server_.answer_file(make_pack("good.sqlite", {{"hello"}}));
    dict::init_pack(dict_);
    settle();
    parlova::testing::unset_env("https_proxy");
    EXPECT_TRUE(loaded()) << log_text();
    EXPECT_EQ(server_.connects(),
              std::vector<std::string>{"CONNECT " + server_.origin().substr(std::string("https://").size()) + " HTTP/1.1"});
}

#endif

TEST_F(PackLifeCycle, ARedirectOfThePackAddressIsFollowed) {
    server_.redirect_to("/mirror/en-zh.sqlite");
    server_.answer_file(make_pack("good.sqlite", {{"hello"}}));
    dict::init_pack(dict_);
    settle();
    EXPECT_TRUE(loaded()) << log_text();
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Json::parse(requests[1])["path"], "/mirror/en-zh.sqlite");
}

// Only the Linux system can be without its app data folder (no HOME, no XDG_DATA_HOME).
#ifndef _WIN32
TEST_F(PackLifeCycle, WithoutAnAppDataFolderThePackStaysMissing) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(dict::pack_state(dict_), PackState::Missing);
    EXPECT_NE(log_text().find("ERROR glimt_lib::dict] dict: no app data dir: unknown path\n"), std::string::npos)
        << log_text();
    settle();
    EXPECT_TRUE(server_.requests().empty());
}

#endif

TEST(OpenPack, FailsWithSqliteTextsAndTheMissingFilesPath) {
    ScratchDir dir;
    std::ofstream(dir.path() / "page.html") << "<!DOCTYPE html><html></html>";
    dict_fixture::write_sql(dir.path() / "no-words.sqlite", "CREATE TABLE forms (form TEXT, lemma TEXT)");
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {dir.path() / "absent.sqlite", "unable to open database file: " + (dir.path() / "absent.sqlite").string()},
        {dir.path() / "page.html", "file is not a database"},
        {dir.path() / "no-words.sqlite", "no such table: words"},
    };
    for (const auto& c : cases) {
        auto pack = dict::open_pack(c.path);
        ASSERT_FALSE(pack) << c.path;
        EXPECT_EQ(pack.error(), c.error);
    }
}

TEST(OpenPack, OpensReadOnly) {
    ScratchDir dir;
    dict_fixture::write_pack(dir.path() / "p.sqlite", {{"hello"}});
    auto pack = dict::open_pack(dir.path() / "p.sqlite");
    ASSERT_TRUE(pack);
    EXPECT_EQ(sqlite3_db_readonly((*pack)->handle(), "main"), 1);
}

TEST(PackUrl, IsTheBuildOriginWithThePackPath) {
    EXPECT_EQ(dict::pack_url(), std::string(PARLOVA_PACK_ORIGIN_FOR_TESTS) + "/packs/en-zh.sqlite");
}
