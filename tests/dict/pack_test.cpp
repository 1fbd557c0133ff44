// The pack's life cycle against a real HTTPS server on loopback: download once, refuse what is not
// a pack, keep an existing file, and open a pack that appears.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Each test gets its own scratch home, a loopback HTTPS server that answers the pack address, and
// a Dict pointed at that server. The members are destroyed in reverse order, so dict_ goes first
// and home_ goes last.
class PackLifeCycle : public ::testing::Test {
protected:
    // Per-user data is redirected into the scratch home, so each test starts without a pack.
    // Logging is restarted into a file that the assertions read back, and the dict is aimed at the
    // test server and told to trust its CA file.
    void SetUp() override {
#ifdef _WIN32
        // The roaming app data of the test's own wine prefix; no pack from an earlier test.
        std::filesystem::remove_all(pack_path().parent_path());
#else
        // XDG_DATA_HOME is what places the pack under home_/data, the location pack_path() expects
        // on this platform.
        parlova::testing::set_env("HOME", home_.path().string());
        parlova::testing::set_env("XDG_DATA_HOME", (home_.path() / "data").string());
#endif
        // Only the proxies a test sets itself.
        for (const char* var : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            parlova::testing::unset_env(var);
        // Clears the logger that a previous test installed, so the install below starts fresh and
        // writes only to this test's file.
        log::reset_for_tests();
        // If the log file cannot be opened, value() throws and SetUp fails, rather than the test
        // running without a log to check.
        log::install({}, log::Output::open_file(home_.path() / "test.log", false).value());
        // The CA file makes the download accept the loopback server's certificate.
        dict_.source = dict::PackSource{server_.url(), server_.ca_file()};
    }
    // The drain comes before the members are destroyed. Resetting the log only after it keeps a
    // logger in place for any line the draining task still writes.
    void TearDown() override {
        host::drain_runtime();  // the download task holds on to `dict_`
        log::reset_for_tests();
    }

#ifdef _WIN32
    fs::path pack_path() const { return host::app_data_dir().value() / "packs" / "en-zh.sqlite"; }
#else
    // This path sits under the XDG_DATA_HOME set in SetUp: the app's folder, then packs/.
    fs::path pack_path() const { return home_.path() / "data" / "com.kelvo.glimt" / "packs" / "en-zh.sqlite"; }
#endif
    // Reads the whole log again on every call, so a find on the result sees every line written so
    // far in this test.
    std::string log_text() const { return parlova::testing::file_text(home_.path() / "test.log"); }
    // A pack file made here, to be served or dropped into place.
    fs::path make_pack(const std::string& name, const std::vector<dict_fixture::Word>& words, bool with_forms = true) {
        // Served files are kept under made/, away from the place the dict installs its pack.
        fs::path p = home_.path() / "made" / name;
        dict_fixture::write_pack(p, words, {}, with_forms);
        return p;
    }
    // Waits until the server has seen n requests.
    void wait_for_requests(size_t n) {
        // If the wait ends with fewer than n requests, the assertion below fails the test at this
        // point instead of later.
        parlova::testing::wait_until([&] { return server_.requests().size() >= n; });
        ASSERT_GE(server_.requests().size(), n);
    }
    // Lets the download task end.
    void settle() { host::drain_runtime(); }
    // Reads pack under the dict's mutex, because the download task may set it from another thread.
    bool loaded() {
        std::lock_guard lock(dict_.mutex);
        return dict_.pack != nullptr;
    }

    // Declared first so that it is destroyed last, after the server and the dict that use files
    // inside it.
    ScratchDir home_;
    PackServer server_;
    dict::Dict dict_;
};

}  // namespace

// The held answer keeps one download in flight while init_pack and pack_state are called again.
// The single recorded request proves that none of these calls started a second download.
TEST_F(PackLifeCycle, TheFirstStartDownloadsOnceWhileCallersMeanwhileSeeFetching) {
    server_.answer_file(make_pack("good.sqlite", {{"hello", "", "int. \u4F60\u597D"}}));
    // Until release(), the server keeps the request unanswered, which holds the dict in Fetching
    // for the loop below.
    server_.hold();
    dict::init_pack(dict_);
    wait_for_requests(1);
    // Five more calls while the first download is pending. The count of exactly 1 checked further
    // down shows that each of them saw the running fetch.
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
    // Each recorded request is JSON, holding the path and the headers the server received.
    auto request = Json::parse(requests[0]);
    EXPECT_EQ(request["path"], "/packs/en-zh.sqlite");
    // Nothing of the program's own: no agent, no credentials, no extra headers (a connection
    // header is the HTTP client's transport, not the program's).
    for (auto& [name, value] : request["headers"].items())
        EXPECT_TRUE(name == "Host" || name == "Accept" || name == "Connection") << name << ": " << value;

    EXPECT_TRUE(fs::exists(pack_path()));
    // replace_extension turns en-zh.sqlite into en-zh.sqlite.part, the download's temporary file.
    // It must be gone once the pack has been renamed into place.
    EXPECT_FALSE(fs::exists(fs::path(pack_path()).replace_extension("sqlite.part")));
    EXPECT_NE(log_text().find("INFO  glimt_lib::dict] dict: pack ready\n"), std::string::npos) << log_text();
    // The capitalised "Hello" still finds the pack's "hello" entry.
    auto gloss = dict::lookup_word(dict_, "Hello");
    ASSERT_TRUE(gloss);
    EXPECT_EQ(gloss->translation, "int. \u4F60\u597D");
}

// Each failing status is logged with its code and reason text. 599 has no standard reason, hence
// "<unknown status code>". After each failure nothing is loaded and the fetching flag is cleared,
// so a later ask may try again.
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
    // pack_state by itself starts the next download here, as the Fetching state and a fourth
    // request show: three from the loop plus this one.
    server_.hold();
    EXPECT_EQ(dict::pack_state(dict_), PackState::Fetching);
    wait_for_requests(4);
    server_.release();
    settle();
    EXPECT_EQ(server_.requests().size(), 4u);
    // The last answer set is still the 599, so the fourth download fails as well and no file is
    // written.
    EXPECT_FALSE(fs::exists(pack_path()));
}

// A file already in place that fails to open is logged and refetched. Neither an HTML page nor a
// body holding only the SQLite header text may overwrite it.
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
    // Counts occurrences of the refusal line. Each hit moves at one past the match, so the next
    // search cannot land on the same line again. Two bodies give two hits.
    size_t refused = 0;
    for (size_t at = 0; (at = text.find("dict: pack fetch failed: download is not a SQLite file\n", at)) != std::string::npos;
         ++at)
        ++refused;
    EXPECT_EQ(refused, 2u) << text;
}

// Each served file is a real SQLite database that fails the pack's schema check. The old file must
// stay in place, and the .part file must be removed. A valid pack served afterwards replaces the
// old file.
TEST_F(PackLifeCycle, ADownloadThatDoesNotOpenAsAPackNeverTakesThePlaceOfTheFileThere) {
    fs::create_directories(pack_path().parent_path());
    std::ofstream(pack_path(), std::ios::binary) << "an older, damaged pack";
    struct Case {
        const char* name;
        std::string sql;
        std::string error;
    } cases[] = {
        {"without forms", "CREATE TABLE words (word, phonetic, translation, definition, tag, exchange)",
         "no such table: forms"},
        {"words as a view",
         "CREATE TABLE w (word, phonetic, translation, definition, tag, exchange); CREATE VIEW words AS SELECT * FROM w;"
         "CREATE TABLE forms (form, lemma)",
         "words is a view, not a stored table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file name, so one case's database never stands in for another's.
        const fs::path served = home_.path() / "made" / (std::string(c.name) + ".sqlite");
        dict_fixture::write_sql(served, c.sql);
        server_.answer_file(served);
        dict::init_pack(dict_);
        settle();
        EXPECT_EQ(parlova::testing::file_text(pack_path()), "an older, damaged pack");
        EXPECT_FALSE(fs::exists(fs::path(pack_path()).replace_extension("sqlite.part")));
        EXPECT_FALSE(loaded());
        EXPECT_NE(log_text().find("ERROR glimt_lib::dict] dict: pack fetch failed: " + c.error + "\n"), std::string::npos)
            << log_text();
    }
    // A good one then replaces it.
    server_.answer_file(make_pack("good.sqlite", {{"hello"}}));
    dict::init_pack(dict_);
    settle();
    EXPECT_TRUE(loaded()) << log_text();
    // Three requests in total: the two refused databases plus the good one.
    EXPECT_EQ(server_.requests().size(), 3u);
}

// The to-plain/ path makes the server redirect to a plain-HTTP address. The single recorded
// request shows that the redirect was not followed.
TEST_F(PackLifeCycle, ARedirectToPlainHttpIsRefusedAndNothingIsInstalled) {
    dict_.source.url = server_.FileServer::url("to-plain/packs/en-zh.sqlite");
    server_.answer_file(make_pack("good.sqlite", {{"hello"}}));
    dict::init_pack(dict_);
    settle();
    EXPECT_FALSE(loaded());
    EXPECT_FALSE(fs::exists(pack_path()));
    // The plain address is never asked.
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_NE(log_text().find("ERROR glimt_lib::dict] dict: pack fetch failed: "), std::string::npos) << log_text();
}

namespace {

// The largest resident size this process has had so far, in KiB.
long peak_rss_kib() {
    // VmHWM is the Linux peak resident set size, given in kB. For a line such as "VmHWM:   51234
    // kB", substr(6) drops the label and stol skips the spaces and stops at " kB", giving 51234.
    // The function returns -1 when no such line is found.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

// The download must stop once the body passes max_bytes. It must not buffer the body in memory or
// leave a partial file, and the old file must stay.
TEST_F(PackLifeCycle, ABodyPastTheSizeBoundIsRefusedAsItStreamsAndLeavesNothing) {
    fs::create_directories(pack_path().parent_path());
    std::ofstream(pack_path(), std::ios::binary) << "an older, damaged pack";
    // 4u << 20 is 4 × 1048576 = 4194304, the byte count in the expected log line.
    dict_.source.max_bytes = 4u << 20;
    // Far more than the bound, and more than the memory the test lets the download take.
    server_.answer_stream(std::uint64_t{96} << 20);
    const long before = peak_rss_kib();
    dict::init_pack(dict_);
    settle();
    const long after = peak_rss_kib();
    EXPECT_NE(log_text().find("ERROR glimt_lib::dict] dict: pack fetch failed: the pack is larger than 4194304 bytes\n"),
              std::string::npos)
        << log_text();
    EXPECT_LT(after - before, 32 * 1024) << "peak resident size grew from " << before << " KiB to " << after << " KiB";
    EXPECT_EQ(parlova::testing::file_text(pack_path()), "an older, damaged pack");
    EXPECT_FALSE(fs::exists(fs::path(pack_path()).replace_extension("sqlite.part")));
    EXPECT_FALSE(loaded());
}

// A named pipe at a path is the POSIX systems' own.
#ifndef _WIN32
TEST_F(PackLifeCycle, APipeAtThePackPlaceNeverHoldsUpTheStart) {
    // A FIFO at the pack's place must be refused as not a regular file, without being opened.
    // Opening a FIFO for reading would block until a writer appears.
    fs::create_directories(pack_path().parent_path());
    ASSERT_EQ(::mkfifo(pack_path().c_str(), 0600), 0);
    // Were the pipe opened for reading, this writer would let that open through (and fail the
    // test on the log line below) instead of leaving it hanging.
    std::thread writer([path = pack_path()] {
        // This open blocks until some reader opens the FIFO.
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    });
    server_.answer(404, "");
    dict::init_pack(dict_);
    settle();
    // Lets the writer go: a reader of the test's own.
    const int reader = ::open(pack_path().c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    // The reader is closed only if the open succeeded. The writer has already been joined, so
    // nothing else uses the pipe.
    if (reader >= 0) ::close(reader);
    EXPECT_NE(log_text().find("WARN  glimt_lib::dict] dict: pack at " + pack_path().string() +
                              " unusable (not a regular file: " + pack_path().string() + "); refetching\n"),
              std::string::npos)
        << log_text();
    // Only the 404 download was asked for. The pipe itself produced no request.
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_FALSE(loaded());
}

#endif

// The first round fails because the .part path is a directory, so the write fails with the
// system's message for that error. The second round replaces pack_path with a non-empty directory,
// so the download writes .part but cannot rename it over the directory.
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
    // The search starts past the write failure's line. On POSIX both lines read the same, so
    // without the offset the first line would satisfy this check too.
    EXPECT_NE(text.find(rename_failed, text.find(write_failed) + write_failed.size()), std::string::npos)
        << text;  // after the write's failure, the rename's
    EXPECT_FALSE(loaded());
    // The folder's content survives the failed rename.
    EXPECT_TRUE(fs::exists(pack_path() / "inside"));
}

// A pack whose tables hold no rows still passes the checks and becomes Ready. Lookups in it then
// find nothing.
TEST_F(PackLifeCycle, APackWithEmptyTablesIsStored) {
    server_.answer_file(make_pack("empty.sqlite", {}));
    dict::init_pack(dict_);
    settle();
    EXPECT_EQ(dict::pack_state(dict_), PackState::Ready);
    EXPECT_FALSE(dict::lookup_word(dict_, "hello"));
}

// After a failed download, a valid file written straight to pack_path is opened by the next
// pack_state call without a new request. The count stays at the 404's one request.
TEST_F(PackLifeCycle, APackDroppedIntoPlaceWhileNothingIsLoadedIsOpenedByTheNextAsk) {
    server_.answer(404, "");
    dict::init_pack(dict_);
    settle();
    ASSERT_FALSE(loaded());
    dict_fixture::write_pack(pack_path(), {{"hello"}});
    EXPECT_EQ(dict::pack_state(dict_), PackState::Ready);
    EXPECT_EQ(server_.requests().size(), 1u);
}

// An existing valid pack is opened inside init_pack itself. It is loaded before settle() runs, no
// fetch flag is set, and the server sees no request.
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
    // start_proxy returns the proxy's port. The download must tunnel through it with CONNECT.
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

// The pack address answers with a redirect to /mirror/en-zh.sqlite. The second request shows that
// the download followed it over HTTPS.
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
    // Without HOME and XDG_DATA_HOME the app data folder cannot be found. pack_state then reports
    // Missing, logs the error and never starts a download.
    EXPECT_EQ(dict::pack_state(dict_), PackState::Missing);
    EXPECT_NE(log_text().find("ERROR glimt_lib::dict] dict: no app data dir: unknown path\n"), std::string::npos)
        << log_text();
    settle();
    EXPECT_TRUE(server_.requests().empty());
}

#endif

// Each file fails a different check, and open_pack must return that check's text. The case list
// covers a missing file, a non-database, a directory, a missing table, a view, a virtual table, a
// missing column and a generated column.
TEST(OpenPack, RefusesWhatIsNotAPacksTwoTablesWithTheirColumns) {
    ScratchDir dir;
    std::ofstream(dir.path() / "page.html") << "<!DOCTYPE html><html></html>";
    const std::string forms = "CREATE TABLE forms (form TEXT, lemma TEXT);";
    const std::string words = "CREATE TABLE words (word, phonetic, translation, definition, tag, exchange);";
    dict_fixture::write_sql(dir.path() / "no-words.sqlite", forms);
    dict_fixture::write_sql(dir.path() / "view.sqlite",
                            forms + "CREATE VIEW words AS SELECT 'a' AS word, '' AS phonetic, '' AS translation, "
                                    "'' AS definition, '' AS tag, '' AS exchange");
    dict_fixture::write_sql(dir.path() / "virtual.sqlite",
                            forms + "CREATE VIRTUAL TABLE words USING fts5(word, phonetic, translation, definition, tag, exchange)");
    dict_fixture::write_sql(dir.path() / "no-exchange.sqlite",
                            forms + "CREATE TABLE words (word, phonetic, translation, definition, tag)");
    // Here lemma is a generated column (form || form), not a stored one.
    dict_fixture::write_sql(dir.path() / "generated.sqlite",
                            words + "CREATE TABLE forms (form, lemma AS (form || form))");
    dict_fixture::write_sql(dir.path() / "forms-view.sqlite", words + "CREATE VIEW forms AS SELECT 1 AS form, 2 AS lemma");
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {dir.path() / "absent.sqlite", "unable to open database file: " + (dir.path() / "absent.sqlite").string()},
        {dir.path() / "page.html", "file is not a database"},
        {dir.path(), "not a regular file: " + dir.path().string()},
        {dir.path() / "no-words.sqlite", "no such table: words"},
        {dir.path() / "view.sqlite", "words is a view, not a stored table"},
        {dir.path() / "virtual.sqlite", "words is a virtual table, not a stored table"},
        {dir.path() / "no-exchange.sqlite", "no such column: words.exchange"},
        {dir.path() / "generated.sqlite", "forms.lemma is a generated column"},
        {dir.path() / "forms-view.sqlite", "forms is a view, not a stored table"},
    };
    for (const auto& c : cases) {
        // open_pack's result has an error() text, compared here verbatim.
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
    // sqlite3_db_readonly returns 1 when the "main" database was opened read-only.
    EXPECT_EQ(sqlite3_db_readonly((*pack)->handle(), "main"), 1);
}

TEST(PackUrl, IsTheBuildOriginWithThePackPath) {
    // The URL is the build's configured origin followed by /packs/en-zh.sqlite.
    EXPECT_EQ(dict::pack_url(), std::string(PARLOVA_PACK_ORIGIN_FOR_TESTS) + "/packs/en-zh.sqlite");
}
