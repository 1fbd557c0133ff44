#pragma once
// The open pack: one read-only SQLite connection with its cache of prepared statements, and the
// row-level searches that the look-up is made of. Used only while `Dict`'s mutex is held.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace parlova::dict {

// The largest text the pack may hand the look-up: a longer value in a row reads as a failure (no
// row), and SQLite refuses it before holding it in memory. A real entry is a few kilobytes.
inline constexpr int kMaxPackValueBytes = 1 << 20;

class Pack {
public:
    // Takes ownership of an open connection and guards it for a file from outside: values past
    // kMaxPackValueBytes are refused, the schema's functions run only where they are harmless, and
    // every statement stops (as a failure) once the time of the current `start_clock` has run out,
    // also while it waits for another process's lock. Before the first `start_clock` nothing stops.
    explicit Pack(sqlite3* db);
    ~Pack();
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    // The prepared statement for `sql`, compiled on first use and reused afterwards (reset, with
    // its bindings cleared); nullptr when it cannot be prepared.
    sqlite3_stmt* cached(std::string_view sql);

    sqlite3* handle() const { return db_; }

    // Gives the statements from now on `budget` in all.
    void start_clock(std::chrono::milliseconds budget);
    // Whether the time of the last `start_clock` has run out (a statement may have been stopped).
    bool ran_out() const { return ran_out_ || std::chrono::steady_clock::now() >= deadline_; }

private:
    static int on_progress(void* self);
    static int on_busy(void* self, int count);

    sqlite3* db_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point lock_wait_ends_ = std::chrono::steady_clock::time_point::max();
    bool ran_out_ = false;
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
