#pragma once
// The open pack: one read-only SQLite connection with its cache of prepared statements, and the
// row-level searches that the look-up is made of. Used only while `Dict`'s mutex is held.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace parlova::dict {

class Pack {
public:
    // Takes ownership of an open connection.
    explicit Pack(sqlite3* db) : db_(db) {}
    ~Pack();
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    // The prepared statement for `sql`, compiled on first use and reused afterwards (reset, with
    // its bindings cleared); nullptr when it cannot be prepared.
    sqlite3_stmt* cached(std::string_view sql);

    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

// One `words` row, the six texts in query order.
struct WordRow {
    std::string word;
    std::string phonetic;
    std::string translation;
    std::string definition;
    std::string tag;
    std::string exchange;
};

// The row whose headword is exactly `headword`; none on no row, a column that is not UTF-8 text,
// or any SQL failure.
std::optional<WordRow> query_word_row(Pack& pack, std::string_view headword);

// The lemma that `forms` gives for `form` (its first row), or none.
std::optional<std::string> query_form_lemma(Pack& pack, std::string_view form);

// The headwords tried for a normalised word: its lower-case form, then a contraction's full form
// and the word without a clitic suffix.
std::vector<std::string> word_candidates(std::string_view normalized);

// The row for a normalised word: each candidate directly and through `forms`, then the stems of
// the lower-cased word (directly only).
std::optional<WordRow> find_word_row(Pack& pack, std::string_view normalized);

// Tagged "ielts", not tagged "zk", and not listed as an inflected form by a "zk" entry that one
// of its stems names.
bool is_ielts(Pack& pack, const WordRow& row);

// The translation without lines holding "[计]"; kept lines joined by "\n".
std::string clean_translation(std::string_view translation);

// The pack's place: <app data>/packs/en-zh.sqlite.
std::filesystem::path pack_file_in(const std::filesystem::path& app_data);

}  // namespace parlova::dict
