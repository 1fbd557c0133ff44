// The pack builder on small CSVs and lemma lists written here, and on the real ECDICT sample rows:
// the columns the look-up reads, the escaped line breaks, and which lemma each form gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "dict/dict.h"
#include "dict/fixture_pack.h"

namespace fs = std::filesystem;
using namespace parlova;

namespace {

// Runs the builder; true when it succeeded.
bool build(const fs::path& csv, const fs::path& lemmas, const fs::path& out) {
    // The lemma list is passed only when a path is given, so an empty path builds without one;
    // standard output is dropped but error output still reaches the test log.
    std::string cmd = std::string("'") + PARLOVA_BUILD_PACK + "' --csv '" + csv.string() + "' --out '" +
                      out.string() + "'" + (lemmas.empty() ? "" : " --lemmas '" + lemmas.string() + "'") + " >/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// Every row of a one-or-two-column query, "a|b".
std::vector<std::string> rows(const fs::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Opened read-only so a query cannot change the pack; if preparing fails, the result is an
    // empty vector, which every comparison below reports as a mismatch.
    sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            // Columns are joined with '|' and NULL is written out, so "a||b" (empty text) and
            // "a|NULL|b" stay distinct.
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                if (c) row += "|";
                const auto* t = sqlite3_column_text(stmt, c);
                row += sqlite3_column_type(stmt, c) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(t);
            }
            out.push_back(row);
        }
    }
    // sqlite3_finalize on a null statement does nothing, so this also holds when preparing failed.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// Thirteen column names; each row written below gives one field per name, empty ones included.
constexpr const char* kHeader = "word,phonetic,definition,translation,pos,collins,oxford,tag,bnc,frq,exchange,detail,audio\n";

}  // namespace

TEST(BuildPack, WritesTheSixTextColumnsWithRealLineBreaks) {
    dict_fixture::ScratchDir dir;
    // The hello row's translation carries backslash-n and backslash-r-backslash-n as two-character
    // escapes, and the quote row carries an escaped backslash before n and CSV doubled quotes.
    std::ofstream(dir.path() / "e.csv", std::ios::binary)
        << kHeader
        << "hello,h\xC9\x99'l\xC9\x99u,a greeting,\"int. \xE4\xBD\xA0\xE5\xA5\xBD\\n[\xE8\xAE\xA1] x\\r\\ny\",,,,zk gk,0,0,,,\n"
        << "quote,,\"said \"\"hi\"\", then\",a\\\\nb,,,,,0,0,,,\n"
        << "empty,,,,,,,,0,0,,,\n";
    ASSERT_TRUE(build(dir.path() / "e.csv", {}, dir.path() / "p.sqlite"));
    // The six columns come in the order word, phonetic, translation, definition, tag, exchange:
    // escapes become real line breaks, an escaped backslash stays one backslash before n, and
    // doubled quotes become one.
    EXPECT_EQ(rows(dir.path() / "p.sqlite", "SELECT * FROM words ORDER BY word"),
              (std::vector<std::string>{"empty|||||", "hello|h\xC9\x99'l\xC9\x99u|int. \xE4\xBD\xA0\xE5\xA5\xBD\n[\xE8\xAE\xA1] x\r\ny|a greeting|zk gk|",
                                        "quote||a\\nb|said \"hi\", then||"}));
    // Empty fields are stored as empty text, never as NULL.
    EXPECT_EQ(rows(dir.path() / "p.sqlite", "SELECT count(*) FROM words WHERE phonetic IS NULL OR exchange IS NULL"),
              std::vector<std::string>{"0"});
    // A successful build leaves no .part file beside the pack.
    EXPECT_FALSE(fs::exists(dir.path() / "p.sqlite.part"));
    // The result is a pack the program opens.
    EXPECT_TRUE(dict::open_pack(dir.path() / "p.sqlite"));
}

TEST(BuildPack, GivesEachFormOneLemmaFromTheLemmaListTheExchangeItemsAndCapitalisedHeadwords) {
    dict_fixture::ScratchDir dir;
    std::ofstream(dir.path() / "e.csv", std::ios::binary)
        << kHeader
        << "AM,,,n. \xE8\xB0\x83\xE5\xB9\x85,,,,,0,0,,,\n"
        << "Apple,,,,,,,,0,0,,,\n"
        << "apple,,,,,,,,0,0,,,\n"
        << "be,,,,,,,zk,0,0,p:was/3:is,,\n"
        << "English,,,,,,,zk gk,0,0,,,\n"
        << "I,,,,,,,zk,0,0,,,\n"
        << "perceive,,,,,,,ielts,0,0,d:perceived/p:perceived/3:perceives/i:perceiving,,\n"
        << "perceived,,,,,,,,0,0,0:perceive/1:pd,,\n"
        << "New York,,,,,,,,0,0,,,\n"
        << "run,,,,,,,,0,0,i:running/p:ran,,\n";
    // A line starting with ';' is a comment; the others read lemma/number -> forms. "ghost" has no
    // headword, so "ghosts" must not appear, and "is" is already taken by "be" when "i" lists it.
    std::ofstream(dir.path() / "lemmas.txt") << "; a comment\n"
                                                "be/100 -> is,was,am,'m\n"
                                                "i/90 -> me,is\n"
                                                "ghost/5 -> ghosts\n"
                                                "run/4 -> ran,runs\n";
    ASSERT_TRUE(build(dir.path() / "e.csv", dir.path() / "lemmas.txt", dir.path() / "p.sqlite"));
    std::map<std::string, std::string> forms;
    // emplace returning false flags a form stored twice.
    for (const auto& r : rows(dir.path() / "p.sqlite", "SELECT form, lemma FROM forms")) {
        auto bar = r.find('|');
        EXPECT_TRUE(forms.emplace(r.substr(0, bar), r.substr(bar + 1)).second) << r;
    }
    // "Apple" gets no lower-case form because "apple" is a headword itself, and "New York" gets
    // none at all.
    EXPECT_EQ(forms, (std::map<std::string, std::string>{
                         {"is", "be"},         // the lemma list's first lemma wins
                         {"was", "be"},
                         {"am", "be"},         // the lemma list before the capitalised headword "AM"
                         {"'m", "be"},
                         {"me", "I"},          // the lower-case lemma "i" names the headword "I"
                         {"ran", "run"},
                         {"runs", "run"},
                         {"perceives", "perceive"},
                         {"perceiving", "perceive"},
                         {"perceived", "perceive"},  // the row's own "0:" item
                         {"running", "run"},
                         {"english", "English"},  // capitalised-only headwords
                         {"i", "I"},
                     }));
    // Through the look-up: pointing at "English" and "am" finds their entries.
    dict::Dict d;
    d.pack = dict::open_pack(dir.path() / "p.sqlite").value();
    // The trailing comma is dropped before the look-up, which reaches "English" through the form
    // "english".
    EXPECT_EQ(dict::lookup_word(d, "English,")->lemma, "English");
    EXPECT_EQ(dict::lookup_word(d, "am")->lemma, "be");
    EXPECT_EQ(dict::lookup_word(d, "apple")->lemma, "apple");
}

TEST(BuildPack, ReadsTheRealEcdictRows) {
    // The sample holds the 32 rows the count below expects.
    const fs::path sample = fs::path(PARLOVA_FIXTURES_DIR) / "ecdict" / "ecdict.sample-rows.csv";
    dict_fixture::ScratchDir dir;
    ASSERT_TRUE(build(sample, {}, dir.path() / "p.sqlite"));
    EXPECT_EQ(rows(dir.path() / "p.sqlite", "SELECT count(*) FROM words"), std::vector<std::string>{"32"});
    EXPECT_EQ(rows(dir.path() / "p.sqlite", "SELECT lemma FROM forms WHERE form = 'peculated'"),
              std::vector<std::string>{"peculate"});
    dict::Dict d;
    d.pack = dict::open_pack(dir.path() / "p.sqlite").value();
    // The look-up reports "peculates" as the lemma here, although the forms table maps "peculated"
    // to "peculate".
    EXPECT_EQ(dict::lookup_word(d, "Peculates")->lemma, "peculates");
    auto g = dict::lookup_word(d, "peculation");
    ASSERT_TRUE(g);
    // Real line breaks, with no backslash-n escape left in the text.
    EXPECT_NE(g->translation.find('\n'), std::string::npos) << g->translation;
    EXPECT_EQ(g->translation.find("\\n"), std::string::npos) << g->translation;
}
