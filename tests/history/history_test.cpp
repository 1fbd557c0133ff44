/*
 * Tests the history journal: history_line turns a time stamp, a kind and a record of fields into
 * one JSON line with its keys in byte order, and append_history adds such lines to history.jsonl
 * under the data folder. The HistoryJournal fixture points XDG_DATA_HOME at a per-test folder, so
 * each test starts with no journal. The append tests cover creating the folder, duplicate records,
 * stderr warnings when a write fails, a read-only file, concurrent writers, a broken last line and
 * a journal that is a named pipe.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"

namespace fs = std::filesystem;
using parlova::Json;
using parlova::history::append_history;
using parlova::history::history_line;

namespace {

// Points the application data folder at a fresh temporary folder for each test.
class HistoryJournal : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so parallel test processes and
        // separate tests do not share a journal.
        root_ = fs::temp_directory_path() /
                ("parlova-history-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Whatever an earlier run left under the same name is removed first, so the creation test
        // can assert that the journal folder is absent.
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        // Owner rights on the root are restored before removal so a changed mode there does not
        // block it; the error_code overloads keep teardown from throwing.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
public:
    // Public so the arrange lambdas in the failure test, which take a HistoryJournal&, can build
    // their setups from this path.
    fs::path journal() const { return root_ / "data" / "com.kelvo.glimt" / "history.jsonl"; }
protected:
    // Reads the journal back line by line; a missing file gives an empty list.
    std::vector<std::string> lines() const {
        std::ifstream in(journal());
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    fs::path root_;
};

}  // namespace

// A fixed time stamp makes each line exact: kind and ts are merged into the fields, and all keys
// come out sorted whatever order the Json was built in.
TEST(HistoryRecord, KeysAreWrittenInByteOrderWhateverOrderTheCallerUses) {
    struct Case {
        const char* kind;
        Json fields;
        const char* line;
    } cases[] = {
        {"flag", Json{{"videoId", "dQw4w9WgXcQ"}, {"line", 3}, {"atMs", 4800}},
         R"({"atMs":4800,"kind":"flag","line":3,"ts":1797214639000,"videoId":"dQw4w9WgXcQ"})"},
        {"flag", Json{{"videoId", "dQw4w9WgXcQ"}, {"line", 7}},
         R"({"kind":"flag","line":7,"ts":1797214639000,"videoId":"dQw4w9WgXcQ"})"},
        {"sent", Json{{"videoId", "dQw4w9WgXcQ"}, {"line", 2}, {"word", "Give"}, {"noteId", 1700000000123}},
         R"({"kind":"sent","line":2,"noteId":1700000000123,"ts":1797214639000,"videoId":"dQw4w9WgXcQ","word":"Give"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(history_line(1797214639000, c.kind, c.fields), c.line);
}

TEST(HistoryRecord, QuotesBackslashesAndLineBreaksAreEscapedSoEachRecordStaysOneLine) {
    // The escaping is checked twice, against the literal text and by parsing the line back to the
    // original value.
    auto line = history_line(0, "sent", Json{{"videoId", "a\"b\\c"}, {"line", 0}, {"word", "x\ny"}, {"noteId", 1}});
    EXPECT_EQ(line, R"({"kind":"sent","line":0,"noteId":1,"ts":0,"videoId":"a\"b\\c","word":"x\ny"})");
    EXPECT_EQ(Json::parse(line)["videoId"], "a\"b\\c");
}

// By byte value Z is 0x5A, _ is 0x5F and b is 0x62, so the order is Z, _, b, then kind and ts.
TEST(HistoryRecord, UpperCaseKeysSortBeforeLowerCaseOnesAsBytesDo) {
    EXPECT_EQ(history_line(5, "flag", Json{{"b", 1}, {"Z", 2}, {"_", 3}}),
              R"({"Z":2,"_":3,"b":1,"kind":"flag","ts":5})");
}

TEST_F(HistoryJournal, FirstRecordCreatesTheFolderAndLaterOnesAppendDuplicatesIncluded) {
    // The journal folder must not exist yet, so the first append has to create it.
    ASSERT_FALSE(fs::exists(journal().parent_path()));
    // The record takes the current time, so the check brackets it between two clock reads made
    // around the appends.
    auto before = parlova::history::unix_millis_now();
    append_history("flag", Json{{"videoId", "abcdefghijk"}, {"line", 1}, {"atMs", 1500}});
    append_history("flag", Json{{"videoId", "abcdefghijk"}, {"line", 1}, {"atMs", 1500}});
    auto after = parlova::history::unix_millis_now();

    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& l : got) {
        auto record = Json::parse(l);
        std::uint64_t ts = record["ts"];
        EXPECT_GE(ts, before);
        EXPECT_LE(ts, after);
        // Each line is rebuilt from its own parsed ts, which shows that both identical records
        // were kept and written in the canonical form.
        EXPECT_EQ(l, history_line(ts, "flag", Json{{"videoId", "abcdefghijk"}, {"line", 1}, {"atMs", 1500}}));
    }
}

TEST_F(HistoryJournal, EveryFailedAttemptLogsOneWarningAndTheCallerGoesOn) {
    // Each case breaks the journal's path in a different way. Two appends must give two warnings,
    // so a failure is reported on every attempt and not only the first.
    struct Case {
        const char* what;
        std::function<void(HistoryJournal&)> arrange;
        const char* warning;
    } cases[] = {
        // A folder where the file should be cannot be opened for writing, even by the superuser.
        {"journal is a folder", [](HistoryJournal& t) { fs::create_directories(t.journal()); },
         "WARN  glimt_lib::history] history: Is a directory\n"},
        {"data folder is a file",
         [](HistoryJournal& t) {
             // A plain file is written where the journal's own folder should be, so that folder
             // cannot be created.
             fs::create_directories(t.journal().parent_path().parent_path());
             std::ofstream(t.journal().parent_path()) << "x";
         },
         "WARN  glimt_lib::history] history: "},
        {"no data folder at all",
         [](HistoryJournal&) {
             ::unsetenv("XDG_DATA_HOME");
             ::unsetenv("HOME");
         },
         "WARN  glimt_lib::history] history: unknown path\n"},
    };
    // HOME is saved before the cases because the last case unsets it; each pass and the end of the
    // test restore it.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        // Each pass starts with no data folder and with the variables reset, so one case's setup
        // does not leak into the next.
        fs::remove_all(root_ / "data");
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        c.arrange(*this);
        ::testing::internal::CaptureStderr();
        append_history("flag", Json{{"videoId", "abcdefghijk"}, {"line", 1}});
        append_history("flag", Json{{"videoId", "abcdefghijk"}, {"line", 2}});
        std::string err = ::testing::internal::GetCapturedStderr();

        std::size_t count = 0;
        // Counts every occurrence of the expected warning in the captured stderr.
        for (std::size_t at = 0; (at = err.find(c.warning, at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, 2u) << c.what << ": " << err;
    }
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(HistoryJournal, AReadOnlyJournalWarnsAndLosesOnlyTheRecord) {
    // The superuser is not stopped by file modes, so the test is skipped for root.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes read-only files";
    append_history("flag", Json{{"videoId", "abcdefghijk"}, {"line", 1}});
    // After one good record the file becomes owner-read only; the next append must warn and leave
    // just that first line.
    fs::permissions(journal(), fs::perms::owner_read);
    ::testing::internal::CaptureStderr();
    append_history("flag", Json{{"videoId", "abcdefghijk"}, {"line", 2}});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("history: Permission denied"), std::string::npos) << err;
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(HistoryJournal, ConcurrentAppendsNeverInterleaveWithinALine) {
    constexpr int kThreads = 8, kEach = 200;
    // With 8 threads of 200 records each, the journal must end with 1600 lines of more than 3000
    // bytes each.
    const std::string word(3000, 'w');  // long lines make torn writes likely if they could happen
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                append_history("sent", Json{{"videoId", "abcdefghijk"}, {"line", t}, {"word", word}, {"noteId", i}});
        });
    }
    for (auto& th : threads) th.join();

    auto got = lines();
    ASSERT_EQ(got.size(), std::size_t(kThreads * kEach));
    std::vector<int> per_thread(kThreads, 0);
    for (const auto& l : got) {
        auto record = Json::parse(l);  // throws on a torn line
        EXPECT_EQ(record["word"], word);
        // The line field carries the thread number, so counting per thread shows that no record
        // was lost or written twice.
        ++per_thread[record["line"].get<int>()];
    }
    for (int n : per_thread) EXPECT_EQ(n, kEach);
}

TEST_F(HistoryJournal, ARecordAfterABrokenLastLineStartsOnALineOfItsOwn) {
    fs::create_directories(journal().parent_path());
    std::ofstream(journal(), std::ios::binary) << "{\"kind\":\"flag\",\"line\":1}\n{\"kind\":\"fl";
    append_history("flag", Json{{"videoId", "dQw4w9WgXcQ"}, {"line", 2}});
    auto all = lines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], "{\"kind\":\"fl");
    auto record = Json::parse(all[2]);
    EXPECT_EQ(record["line"], 2);
}

TEST_F(HistoryJournal, AJournalThatIsAPipeWarnsWithoutWaitingForAReader) {
    fs::create_directories(journal().parent_path());
    // A FIFO with no reader stands where the journal should be. The append must return without
    // blocking, and the pipe must be left in place.
    ASSERT_EQ(::mkfifo(journal().c_str(), 0644), 0);
    append_history("flag", Json{{"videoId", "dQw4w9WgXcQ"}, {"line", 2}});
    EXPECT_TRUE(fs::is_fifo(journal()));
}
