// The pack's life cycle: open and probe, store, the one-at-a-time download, and the state the pages
// ask for.
#include <sqlite3.h>

#include <cstring>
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

std::expected<void, std::string> download_pack(Dict& dict, const fs::path& pack_path) {
    std::error_code ec;
    fs::create_directories(pack_path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());

    const PackSource& source = dict.source;
    host::HttpRequest request;
    request.method = "GET";
    request.url = source.url;
    request.timeout = std::chrono::seconds(600);
    request.ca_file = source.ca_file;
    request.send_user_agent = false;
    // A failure status is judged from the head alone; its body is not read.
    request.on_head = [](long status) { return status >= 200 && status <= 299; };
    auto response = host::http_send(request);
    if (!response) return std::unexpected(response.error().message);
    const long status = response->status;
    if (status < 200 || status > 299)
        return std::unexpected(fmt::format("{}: HTTP {} {}", source.url, status, host::reason_phrase(status)));

    const std::string& body = response->body;
    if (body.size() < sizeof kSqliteHeader || std::memcmp(body.data(), kSqliteHeader, sizeof kSqliteHeader) != 0)
        return std::unexpected(std::string("download is not a SQLite file"));

    fs::path part = pack_path;
    part.replace_extension("sqlite.part");
    if (auto w = host::write_file_whole(part, body); !w) return w;
    fs::rename(part, pack_path, ec);
    if (ec) return std::unexpected(ec.message());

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
    if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_close(db);
        return std::unexpected(std::move(msg));
    }
    for (const char* sql : {"SELECT count(*) FROM (SELECT 1 FROM words LIMIT 1)",
                            "SELECT count(*) FROM (SELECT 1 FROM forms LIMIT 1)"}) {
        if (auto ok = probe(db, sql); !ok) {
            sqlite3_close(db);
            return std::unexpected(ok.error());
        }
    }
    return std::make_shared<Pack>(db);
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
