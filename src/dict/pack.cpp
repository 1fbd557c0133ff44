// The pack's life cycle: open and probe, store, the one-at-a-time download, and the state the pages
// ask for.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <fmt/format.h>
#include <mutex>
#include <system_error>

#include "app_config.h"
#include "dict/dict.h"
#include "dict/pack.h"
#include "host/files.h"
#include "host/http.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/runtime.h"
#include "host/try.h"
#include "host/utf8.h"

namespace fs = std::filesystem;

namespace parlova::dict {

namespace {

#ifndef SQLITE_OPEN_EXRESCODE
#define SQLITE_OPEN_EXRESCODE 0x02000000
#endif

constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Probes one table with a statement of its own; the value read is not examined.
std::expected<void, std::string> probe(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return std::unexpected(std::move(msg));
    }
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return std::unexpected(std::move(msg));
    }
    (void)sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return {};
}

// The time the checks of a pack being opened may take.
constexpr std::chrono::milliseconds kOpenBudget{10000};

// The first row's text column 0 of `sql` with `name` bound to ?1 (and `column` to ?2); none when
// there is no row. Errors: SQLite's message.
std::expected<std::optional<std::string>, std::string> first_text(sqlite3* db, const char* sql, std::string_view name,
                                                                  std::string_view column = {}) {
    sqlite3_stmt* stmt = nullptr;
    std::string error;
    std::optional<std::string> value;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
        (column.empty() ||
         sqlite3_bind_text(stmt, 2, column.data(), static_cast<int>(column.size()), SQLITE_TRANSIENT) == SQLITE_OK)) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            value = std::string(t ? t : "");
        } else if (rc != SQLITE_DONE) {
            error = sqlite3_errmsg(db);
        }
    } else {
        error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    if (!error.empty()) return std::unexpected(std::move(error));
    return value;
}

// That `name` is an ordinary table of the pack holding each of `columns` as a stored column: a view
// (which may never end), a virtual table or a computed column could make a look-up run on and on.
std::expected<void, std::string> check_table(Pack& pack, std::string_view name,
                                             std::initializer_list<std::string_view> columns) {
    sqlite3* db = pack.handle();
    const auto type = TRY(first_text(
        db, "SELECT type FROM pragma_table_list WHERE schema = 'main' AND name = ?1 COLLATE NOCASE", name));
    if (!type) return std::unexpected(fmt::format("no such table: {}", name));
    if (*type != "table")
        return std::unexpected(fmt::format("{} is a {}, not a stored table", name, *type == "virtual" ? "virtual table" : *type));
    for (std::string_view column : columns) {
        const auto hidden = TRY(first_text(
            db, "SELECT hidden FROM pragma_table_xinfo(?1) WHERE name = ?2 COLLATE NOCASE", name, column));
        if (!hidden) return std::unexpected(fmt::format("no such column: {}.{}", name, column));
        if (*hidden != "0") return std::unexpected(fmt::format("{}.{} is a generated column", name, column));
    }
    return {};
}

// The path as UTF-8 text (what SQLite takes), or none when it is not valid Unicode.
std::optional<std::string> utf8_path(const fs::path& path) {
    try {
        const std::u8string u = path.u8string();
        std::string s(u.begin(), u.end());
        if (!host::utf8::is_valid(s)) return std::nullopt;
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The body as it arrives, written to the ".part" file (made at the first bytes) and judged on the
// way: the SQLite header first, then the size bound.
struct PartWriter {
    const fs::path& part;
    std::uint64_t max_bytes;
    std::optional<host::FileSink> sink;
    std::uint64_t received = 0;
    std::string head;     // the first bytes, until there are enough to judge the header
    std::string refused;  // why the transfer was stopped

    bool take(std::string_view chunk) {
        if (chunk.size() > max_bytes - std::min(received, max_bytes)) {
            refused = fmt::format("the pack is larger than {} bytes", max_bytes);
            return false;
        }
        received += chunk.size();
        if (head.size() < sizeof kSqliteHeader) {
            head.append(chunk.substr(0, sizeof kSqliteHeader - head.size()));
            if (std::memcmp(head.data(), kSqliteHeader, head.size()) != 0) {
                refused = "download is not a SQLite file";
                return false;
            }
        }
        if (!sink) {
            auto made = host::FileSink::create(part);
            if (!made) {
                refused = std::move(made.error());
                return false;
            }
            sink.emplace(std::move(*made));
        }
        if (auto w = sink->write(chunk); !w) {
            refused = std::move(w.error());
            return false;
        }
        return true;
    }
};

std::expected<void, std::string> download_pack(Dict& dict, const fs::path& pack_path) {
    std::error_code ec;
    fs::create_directories(pack_path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());

    const PackSource& source = dict.source;
    fs::path part = pack_path;
    part.replace_extension("sqlite.part");
    PartWriter writer{part, source.max_bytes};
    // A ".part" file of this attempt goes when the attempt fails: it may be large, and the next one
    // starts afresh anyway.
    struct RemovePart {
        PartWriter& writer;
        bool keep = false;
        ~RemovePart() {
            if (keep || !writer.sink) return;
            writer.sink.reset();
            std::error_code ignored;
            fs::remove(writer.part, ignored);
        }
    } remove_part{writer};

    host::HttpRequest request;
    request.method = "GET";
    request.url = source.url;
    request.timeout = std::chrono::seconds(600);
    request.ca_file = source.ca_file;
    request.send_user_agent = false;
    // Redirects included: a pack is only ever taken over HTTPS.
    request.https_only = true;
    // A failure status is judged from the head alone; its body is not read.
    request.on_head = [](long status) { return status >= 200 && status <= 299; };
    request.on_body = [&writer](std::string_view chunk) { return writer.take(chunk); };
    auto response = host::http_send(request);
    if (!writer.refused.empty()) return std::unexpected(writer.refused);
    if (!response) return std::unexpected(response.error().message);
    const long status = response->status;
    if (status < 200 || status > 299)
        return std::unexpected(fmt::format("{}: HTTP {} {}", source.url, status, host::reason_phrase(status)));
    if (writer.received < sizeof kSqliteHeader) return std::unexpected(std::string("download is not a SQLite file"));
    TRY(writer.sink->finish());

    // Only a file that opens as a pack takes the place of the one there.
    if (auto probe = open_pack(part); !probe) return std::unexpected(probe.error());
    fs::rename(part, pack_path, ec);
    if (ec) return std::unexpected(ec.message());
    remove_part.keep = true;

    auto pack = open_pack(pack_path);
    if (!pack) return std::unexpected(pack.error());
    store_pack(dict, std::move(*pack));
    return {};
}

}  // namespace

std::string pack_url() { return std::string(config::pack_origin) + "/packs/en-zh.sqlite"; }

fs::path pack_file_in(const fs::path& app_data) { return app_data / "packs" / "en-zh.sqlite"; }

PackSource PackSource::product() { return PackSource{pack_url(), std::nullopt}; }

std::string_view to_string(PackState s) {
    switch (s) {
        case PackState::Ready: return "ready";
        case PackState::Fetching: return "fetching";
        case PackState::Missing: return "missing";
    }
    return "missing";
}

std::expected<std::shared_ptr<Pack>, std::string> open_pack(const fs::path& path) {
    const auto text = utf8_path(path);
    if (!text) return std::unexpected(std::string("pack path is not valid Unicode"));
    const std::string& p = *text;
    if (p.find('\0') != std::string::npos) return std::unexpected(std::string("pack path holds a zero character"));
    // SQLite's own open waits for a writer at a pipe; only a plain file is handed to it. A missing
    // file is left to SQLite, whose text names it.
    if (auto regular = host::check_regular_file(path);
        !regular && regular.error().kind == host::ReadError::Kind::NotRegular)
        return std::unexpected(fmt::format("not a regular file: {}", p));

    sqlite3* db = nullptr;
    int rc;
    if (sqlite3_libversion_number() >= 3037000) {
        rc = sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
    } else {
        rc = sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        if (rc == SQLITE_OK) sqlite3_extended_result_codes(db, 1);
    }
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if ((rc & 0xff) == SQLITE_CANTOPEN) msg = fmt::format("{}: {}", msg, p);
        if (db) sqlite3_close(db);
        return std::unexpected(std::move(msg));
    }
    // From here the pack owns the connection and closes it on every way out. Its guards (among them
    // the 5 s wait for another process's lock) hold for the checks below too.
    auto pack = std::make_shared<Pack>(db);
    pack->start_clock(kOpenBudget);
    TRY(check_table(*pack, "words", {"word", "phonetic", "translation", "definition", "tag", "exchange"}));
    TRY(check_table(*pack, "forms", {"form", "lemma"}));
    for (const char* sql : {"SELECT count(*) FROM (SELECT 1 FROM words LIMIT 1)",
                            "SELECT count(*) FROM (SELECT 1 FROM forms LIMIT 1)"})
        TRY(probe(db, sql));
    return pack;
}

void store_pack(Dict& dict, std::shared_ptr<Pack> pack) {
    std::lock_guard lock(dict.mutex);
    // The replaced connection is closed here, under the lock, where nobody else can be using it.
    std::shared_ptr<Pack> old = std::exchange(dict.pack, std::move(pack));
    old.reset();
    log::info(log::dict, "dict: pack ready");
}

void init_pack(Dict& dict) {
    auto dir = host::app_data_dir();
    if (!dir) {
        log::error(log::dict, fmt::format("dict: no app data dir: {}", dir.error()));
        return;
    }
    const fs::path path = pack_file_in(*dir);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!ec && status.type() != fs::file_type::not_found) {
        auto pack = open_pack(path);
        if (pack) {
            store_pack(dict, std::move(*pack));
            return;
        }
        log::warn(log::dict, fmt::format("dict: pack at {} unusable ({}); refetching",
                                         utf8_path(path).value_or(path.string()), pack.error()));
    }
    if (dict.fetching.exchange(true)) return;
    host::spawn([&dict, path] { fetch_pack(dict, path); });
}

void fetch_pack(Dict& dict, fs::path pack_path) {
    // Cleared however the task ends, so a later `pack_state` can start a new download.
    struct ClearFlag {
        std::atomic<bool>& fetching;
        ~ClearFlag() { fetching.store(false); }
    } clear{dict.fetching};
    std::expected<void, std::string> result;
    try {
        result = download_pack(dict, pack_path);
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    }
    if (!result) log::error(log::dict, fmt::format("dict: pack fetch failed: {}", result.error()));
}

PackState pack_state(Dict& dict) {
    {
        std::lock_guard lock(dict.mutex);
        if (dict.pack) return PackState::Ready;
    }
    init_pack(dict);
    std::lock_guard lock(dict.mutex);
    if (dict.pack) return PackState::Ready;
    return dict.fetching.load() ? PackState::Fetching : PackState::Missing;
}

}  // namespace parlova::dict
