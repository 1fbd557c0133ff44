// Packs that a look-up must survive: whatever the file holds, a look-up ends within its time with
// none, and a batch with what it had found, so the bridge's worker is never held for long.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "dict/dict.h"
#include "dict/fixture_pack.h"
#include "dict/pack.h"
#include "host/log.h"
#include "support/file_text.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace parlova;

namespace {

// Text of `n` letters, made by SQLite itself.
std::string letters(int n) { return "replace(hex(zeroblob(" + std::to_string(n / 2) + ")), '0', 'a')"; }

constexpr const char* kEndlessRows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) ";

const std::string kWordsTable =
    "CREATE TABLE words (word TEXT, phonetic TEXT, translation TEXT, definition TEXT, tag TEXT, exchange TEXT);";

struct Case {
    const char* name;
    std::string sql;
    bool runs_out;  // whether the time bound is what ends it
};

const Case kCases[] = {
    {"words is a view without end",
     std::string("CREATE VIEW words AS ") + kEndlessRows +
         "SELECT 'w' || i AS word, '' AS phonetic, '' AS translation, '' AS definition, '' AS tag, '' AS exchange FROM n;"
         "CREATE TABLE forms (form TEXT, lemma TEXT);",
     true},
    {"forms is a view without end",
     kWordsTable + "CREATE VIEW forms AS " + kEndlessRows + "SELECT 'f' || i AS form, 'x' AS lemma FROM n;", true},
    {"a row's text is far longer than any entry",
     kWordsTable + "CREATE TABLE forms (form TEXT, lemma TEXT);" +
         "INSERT INTO words VALUES ('hello', '', " + letters(dict::kMaxPackValueBytes + 2) + ", '', '', '');",
     false},
};

class HostilePack : public ::testing::Test {
protected:
    void SetUp() override {
        log::reset_for_tests();
        log::install({}, log::Output::open_file(dir_.path() / "test.log", false).value());
        dict_.lookup_budget = std::chrono::milliseconds(100);
        dict_.batch_budget = std::chrono::milliseconds(100);
    }
    void TearDown() override { log::reset_for_tests(); }

    // The file made by `sql`, opened as it stands: the checks of `open_pack` would refuse most of
    // these, and the look-up must hold even where they are passed by.
    void load(const Case& c) {
        const fs::path file = dir_.path() / (std::to_string(serial_++) + ".sqlite");
        dict_fixture::write_sql(file, c.sql);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        dict_.pack = std::make_shared<dict::Pack>(db);
    }

    // Runs `work` on a thread of its own; a run that does not end is stopped from outside so the
    // test fails rather than hangs.
    template <class Work>
    bool ends(Work work) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            work();
            done = true;
        });
        const bool ended = parlova::testing::wait_until([&] { return done.load(); });
        if (!ended) sqlite3_interrupt(dict_.pack->handle());
        t.join();
        return ended;
    }

    std::string log_text() const { return parlova::testing::file_text(dir_.path() / "test.log"); }

    dict_fixture::ScratchDir dir_;
    dict::Dict dict_;
    int serial_ = 0;
};

}  // namespace

TEST_F(HostilePack, ALookUpEndsWithNoneAndABatchWithNothingWhateverThePackHolds) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t logged_before = log_text().size();
        load(c);
        std::optional<dict::Gloss> gloss;
        EXPECT_TRUE(ends([&] { gloss = dict::lookup_word(dict_, "hellos"); }));
        EXPECT_FALSE(gloss);
        std::vector<std::string> marked{"not run"};
        EXPECT_TRUE(ends([&] { marked = dict::ielts_of_blocking(dict_, {"hello", "world"}); }));
        EXPECT_TRUE(marked.empty());
        const std::string logged = log_text().substr(logged_before);
        EXPECT_EQ(logged.find("took longer than 100 ms and was stopped") != std::string::npos, c.runs_out) << logged;
    }
}

TEST_F(HostilePack, TheTimeOfOneLookUpIsNotTakenFromTheNext) {
    // An honest pack after a slow look-up: the clock starts again for each call.
    load({"a pack with one entry",
          kWordsTable + "CREATE TABLE forms (form TEXT, lemma TEXT); INSERT INTO words VALUES ('hello', '', 'int. hi', '', 'ielts', '');",
          false});
    dict_.pack->start_clock(std::chrono::milliseconds(0));
    auto gloss = dict::lookup_word(dict_, "Hello");
    ASSERT_TRUE(gloss);
    EXPECT_EQ(gloss->translation, "int. hi");
    EXPECT_EQ(dict::ielts_of_blocking(dict_, {"hello"}), std::vector<std::string>{"hello"});
}
