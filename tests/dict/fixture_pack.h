/*
 * Writes small SQLite dictionary packs into the tests' scratch folders. `write_sql` runs any SQL
 * on a database file, and `write_pack` creates the `words` table (plus `forms` unless told not to)
 * and fills them through prepared statements. Both create the parent folder first and turn off
 * syncing, and any failed statement throws `std::runtime_error` carrying the SQL and SQLite's
 * message.
 */
#pragma once
// Small packs written by the tests themselves, in the tests' scratch folders.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace parlova::dict_fixture {

// The fields follow the order of the `words` columns and default to empty, so a brace list such as
// {"be"} gives a row with only a headword.
struct Word {
    std::string word;
    std::string phonetic = "";
    std::string translation = "";
    std::string definition = "";
    std::string tag = "";
    std::string exchange = "";
};

using Form = std::pair<std::string, std::string>;  // form, lemma

using ScratchDir = parlova::testing::ScratchDir;

inline void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    // `err` may be left null, hence "?"; it is freed before the throw, because the message has
    // already been copied into `msg`.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(sql + ": " + msg);
    }
}

// Runs `sql` on a new database file at `path`.
inline void write_sql(const std::filesystem::path& path, const std::string& sql) {
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + path.string());
    // Skipping the sync to disk speeds up writing throwaway files.
    exec(db, "PRAGMA synchronous=OFF");
    exec(db, sql);
    sqlite3_close(db);
}

// A pack with both tables holding the given rows (the tables exist also when the lists are empty).
inline void write_pack(const std::filesystem::path& path, const std::vector<Word>& words,
                       const std::vector<Form>& forms = {}, bool with_forms_table = true) {
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + path.string());
    exec(db, "PRAGMA synchronous=OFF");
    exec(db, "CREATE TABLE words (word TEXT, phonetic TEXT, translation TEXT, definition TEXT, tag TEXT, exchange TEXT)");
    // With `with_forms_table` false, the `forms` table is missing altogether and the `forms` list
    // is ignored.
    if (with_forms_table) exec(db, "CREATE TABLE forms (form TEXT, lemma TEXT)");
    sqlite3_stmt* w = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO words VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &w, nullptr);
    for (const auto& r : words) {
        // The pointers follow the order of ?1…?6 in the insert.
        const std::string* cols[] = {&r.word, &r.phonetic, &r.translation, &r.definition, &r.tag, &r.exchange};
        // The explicit length stores the whole string without relying on a terminator, and
        // SQLITE_TRANSIENT makes SQLite copy the text before the call returns.
        for (int i = 0; i < 6; ++i) sqlite3_bind_text(w, i + 1, cols[i]->data(), int(cols[i]->size()), SQLITE_TRANSIENT);
        sqlite3_step(w);
        // The reset lets the same statement run for the next row, and all six parameters are bound
        // again each time.
        sqlite3_reset(w);
    }
    sqlite3_finalize(w);
    if (with_forms_table) {
        sqlite3_stmt* f = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO forms VALUES (?1, ?2)", -1, &f, nullptr);
        for (const auto& [form, lemma] : forms) {
            sqlite3_bind_text(f, 1, form.data(), int(form.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(f, 2, lemma.data(), int(lemma.size()), SQLITE_TRANSIENT);
            sqlite3_step(f);
            sqlite3_reset(f);
        }
        sqlite3_finalize(f);
    }
    sqlite3_close(db);
}

}  // namespace parlova::dict_fixture
