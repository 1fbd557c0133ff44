// The look-up: candidates, `forms`, stems, the IELTS rule and the translation clean-up, all on the
// open pack while `Dict` is locked.
#include <sqlite3.h>

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "dict/dict.h"
#include "dict/pack.h"
#include "dict/text.h"
#include "host/log.h"
#include "host/utf8.h"

namespace parlova::dict {

namespace {

// The column order here is the index order query_word_row reads, from 0 for word to 5 for
// exchange.
constexpr std::string_view kWordQuery =
    "SELECT word, phonetic, translation, definition, tag, exchange FROM words WHERE word = ?1";
constexpr std::string_view kFormQuery = "SELECT lemma FROM forms WHERE form = ?1";

// Leaves a cached statement reset when the search moves on, so it holds no read lock.
struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
        if (stmt) sqlite3_reset(stmt);
    }
};

// The type is checked before the text is fetched, so SQLite never converts a NULL, number or blob
// into text. Any of those, or bytes that are not valid UTF-8, make the caller treat the whole row
// as absent.
bool column_text(sqlite3_stmt* stmt, int col, std::string& out) {
    if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return false;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    const int n = sqlite3_column_bytes(stmt, col);
    if (!p && n > 0) return false;
    std::string_view v(p ? p : "", static_cast<size_t>(n));
    if (!host::utf8::is_valid(v)) return false;
    out.assign(v);
    return true;
}

// SQLITE_TRANSIENT has SQLite copy the key, since a string_view need not end in a zero byte. Only
// SQLITE_ROW counts: no row, an error and a statement stopped by the clock all give false.
bool bind_and_step(sqlite3_stmt* stmt, std::string_view key) {
    if (sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return false;
    return sqlite3_step(stmt) == SQLITE_ROW;
}

void log_ran_out(std::string_view what, std::chrono::milliseconds budget) {
    log::warn(log::dict, fmt::format("dict: {} on the pack took longer than {} ms and was stopped", what, budget.count()));
}

// Only A to Z are folded; any other byte, including each byte of a multi-byte character, must
// match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
        if (x != y) return false;
    }
    return true;
}

}  // namespace

Pack::Pack(sqlite3* db) : db_(db) {
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kMaxPackValueBytes);
    // Views, triggers and generated columns of the file may call only functions without side
    // effects, and nothing may change the schema.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_exec(db_, "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr);
    // Every 1000 virtual-machine steps on_progress checks the clock, and its non-zero return
    // interrupts the statement.
    sqlite3_progress_handler(db_, 1000, &Pack::on_progress, this);
    sqlite3_busy_handler(db_, &Pack::on_busy, this);
}

// Clears the flag left by the previous budget; lock_wait_ends_ is left for on_busy to restart at
// the next wait.
void Pack::start_clock(std::chrono::milliseconds budget) {
    deadline_ = std::chrono::steady_clock::now() + budget;
    ran_out_ = false;
}

int Pack::on_progress(void* self) {
    auto* pack = static_cast<Pack*>(self);
    if (std::chrono::steady_clock::now() < pack->deadline_) return 0;
    pack->ran_out_ = true;
    return 1;
}

// A file locked by another process is waited for up to 5 s per statement, as a busy time-out
// would, and never past the clock.
int Pack::on_busy(void* self, int count) {
    auto* pack = static_cast<Pack*>(self);
    const auto now = std::chrono::steady_clock::now();
    // A count of 0 marks the first call of a new wait, so each blocked statement gets its own 5 s
    // window.
    if (count == 0) pack->lock_wait_ends_ = now + std::chrono::milliseconds(5000);
    if (now >= pack->deadline_) {
        pack->ran_out_ = true;
        return 0;
    }
    // Returning 0 gives up, so the statement fails with a busy error; returning 1 tries again
    // after the 10 ms sleep.
    if (now >= pack->lock_wait_ends_) return 0;
    sqlite3_sleep(10);
    return 1;
}

Pack::~Pack() {
    // Each cached statement is finalized first, since SQLite will not close a connection that
    // still has unfinalized statements.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

sqlite3_stmt* Pack::cached(std::string_view sql) {
    // The map's transparent comparator lets a string_view find an entry without building a string.
    if (auto it = statements_.find(sql); it != statements_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
        // A failed prepare is not cached, so the next call tries again; finalizing a null
        // statement does nothing.
        sqlite3_finalize(stmt);
        return nullptr;
    }
    statements_.emplace(std::string(sql), stmt);
    return stmt;
}

std::optional<WordRow> query_word_row(Pack& pack, std::string_view headword) {
    sqlite3_stmt* stmt = pack.cached(kWordQuery);
    if (!stmt) return std::nullopt;
    // The reset runs on every return, after the texts have been copied into the row.
    ResetOnExit reset{stmt};
    if (!bind_and_step(stmt, headword)) return std::nullopt;
    WordRow row;
    // One unreadable column loses the whole row, so a NULL phonetic reads as no entry.
    if (!column_text(stmt, 0, row.word) || !column_text(stmt, 1, row.phonetic) ||
        !column_text(stmt, 2, row.translation) || !column_text(stmt, 3, row.definition) ||
        !column_text(stmt, 4, row.tag) || !column_text(stmt, 5, row.exchange))
        return std::nullopt;
    return row;
}

std::optional<std::string> query_form_lemma(Pack& pack, std::string_view form) {
    sqlite3_stmt* stmt = pack.cached(kFormQuery);
    if (!stmt) return std::nullopt;
    ResetOnExit reset{stmt};
    if (!bind_and_step(stmt, form)) return std::nullopt;
    std::string lemma;
    if (!column_text(stmt, 0, lemma)) return std::nullopt;
    return lemma;
}

// Only the lower-cased word is inspected, so "CAN'T" gives "can't", then "can" from the special
// case, then "ca" from the "n't" rule. A word of one character yields itself alone.
std::vector<std::string> word_candidates(std::string_view normalized) {
    std::vector<std::string> out{lower_case(normalized)};
    const std::string w = out.front();
    if (w.size() <= 1) return out;
    if (w.size() == 5) {
        if (w == "can't")
            out.emplace_back("can");
        else if (w == "won't")
            out.emplace_back("will");
    } else if (w.size() == 6) {
        if (w == "cannot")
            out.emplace_back("can");
        else if (w == "shan't")
            out.emplace_back("shall");
    }
    for (std::string_view suffix : {"n't", "'s", "'re", "'ve", "'ll", "'d", "'m"}) {
        if (w.size() > suffix.size() && std::string_view(w).ends_with(suffix))
            out.push_back(w.substr(0, w.size() - suffix.size()));
    }
    return out;
}

// The stems come only from the first candidate and are never looked up through forms; the first
// hit ends the search.
std::optional<WordRow> find_word_row(Pack& pack, std::string_view normalized) {
    const auto candidates = word_candidates(normalized);
    for (const auto& c : candidates) {
        if (auto row = query_word_row(pack, c)) return row;
        if (auto lemma = query_form_lemma(pack, c))
            if (auto row = query_word_row(pack, *lemma)) return row;
    }
    for (const auto& s : stem_candidates(candidates.front()))
        if (auto row = query_word_row(pack, s)) return row;
    return std::nullopt;
}

bool is_ielts(Pack& pack, const WordRow& row) {
    if (!has_tag(row.tag, "ielts") || has_tag(row.tag, "zk")) return false;
    for (const auto& s : stem_candidates(row.word)) {
        auto base = query_word_row(pack, s);
        if (!base || !has_tag(base->tag, "zk")) continue;
        std::string_view items = base->exchange;
        // The exchange text is read as items split on '/', each compared from just past its first
        // ':'. With "p:walked/3:walks" and the word "walks", the second item matches. An item
        // without ':' is skipped.
        while (true) {
            const size_t slash = items.find('/');
            const std::string_view item = items.substr(0, slash);
            if (const size_t colon = item.find(':'); colon != std::string_view::npos)
                if (ascii_iequal(item.substr(colon + 1), row.word)) return false;
            if (slash == std::string_view::npos) break;
            items.remove_prefix(slash + 1);
        }
    }
    return true;
}

// Only lines followed by a newline lose a trailing carriage return. Blank lines are kept, and a
// final newline adds no empty line. For example, "a\n[计] b\nc" gives "a\nc".
std::string clean_translation(std::string_view translation) {
    std::string out;
    bool first = true;
    std::string_view rest = translation;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos) {
            if (line.ends_with('\r')) line.remove_suffix(1);
            rest.remove_prefix(nl + 1);
        } else {
            rest = {};
        }
        if (line.find("[计]") != std::string_view::npos) continue;
        if (!first) out.push_back('\n');
        out.append(line);
        first = false;
    }
    return out;
}

Json to_json(const Gloss& g) {
    Json j = Json::object();
    j["word"] = g.word;
    j["lemma"] = g.lemma;
    j["phonetic"] = g.phonetic;
    j["translation"] = g.translation;
    j["definition"] = g.definition;
    j["ielts"] = g.ielts;
    return j;
}

std::optional<Gloss> lookup_word(Dict& dict, std::string_view word) {
    std::lock_guard lock(dict.mutex);
    if (!dict.pack) return std::nullopt;
    std::string n = normalize_word(word);
    if (n.empty()) return std::nullopt;
    Pack& pack = *dict.pack;
    // The clock starts only after the lock is held, so time spent waiting for another caller does
    // not count against the budget.
    pack.start_clock(dict.lookup_budget);
    auto row = find_word_row(pack, n);
    // The IELTS queries share the same budget, and the time-out check below covers them too, so a
    // stop during them also yields no answer.
    const bool ielts = row && is_ielts(pack, *row);
    if (pack.ran_out()) {
        log_ran_out("a look-up", dict.lookup_budget);
        return std::nullopt;
    }
    if (!row) return std::nullopt;
    // The word keeps the caller's letter case; lemma is the found row's headword, which may be a
    // form's lemma or a stem.
    return Gloss{std::move(n), std::move(row->word), std::move(row->phonetic), clean_translation(row->translation),
                 std::move(row->definition), ielts};
}

std::vector<std::string> ielts_of_blocking(Dict& dict, const std::vector<std::string>& words) {
    std::lock_guard lock(dict.mutex);
    std::vector<std::string> out;
    if (!dict.pack) return out;
    Pack& pack = *dict.pack;
    pack.start_clock(dict.batch_budget);
    // seen holds views into words, which outlives the loop, and drops repeats of the exact raw
    // text. verdicts lets all texts with the same lower-cased form share one search, so ["Run",
    // "run", "Run"] searches once and can return both "Run" and "run".
    std::unordered_set<std::string_view> seen;
    std::unordered_map<std::string, bool> verdicts;
    for (const auto& word : words) {
        if (!seen.insert(word).second) continue;
        std::string k = lower_case(normalize_word(word));
        if (k.empty()) continue;
        auto it = verdicts.find(k);
        if (it == verdicts.end()) {
            auto row = find_word_row(pack, k);
            const bool ielts = row && is_ielts(pack, *row);
            // Once the time is out, the words not yet judged stay unmarked.
            if (pack.ran_out()) {
                log_ran_out("an IELTS batch", dict.batch_budget);
                break;
            }
            it = verdicts.emplace(std::move(k), ielts).first;
        }
        if (it->second) out.push_back(word);
    }
    return out;
}

}  // namespace parlova::dict
