#pragma once
// The stored UI: every file of the web UI's build, brotli-compressed into the executable at build
// time and found by path through a table sorted at build time. Nothing of the UI is read from disk.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace parlova::host::assets {

// One stored file: its path below the app origin ("/index.html"), its brotli stream and the size
// of the file it decompresses to.
struct Entry {
    std::string_view path;
    std::string_view brotli;
    std::size_t size;
};

// The generated table: entries in byte order of their paths, so a lookup is a binary search.
struct Table {
    std::span<const Entry> entries;
};

// The entry stored under exactly this path, or nullptr.
const Entry* find(const Table& table, std::string_view path);

// The entry that answers a request path: the path unchanged, then with ".html", then with
// "/index.html"; anything else (and "/") gets "/index.html", so the client router can show the
// page of a reloaded address. nullptr only when the table has no "/index.html".
const Entry* resolve(const Table& table, std::string_view request_path);

// The media type served for a stored path, from its extension.
std::string_view media_type(std::string_view path);

// The file's bytes; the error names the path when its stream is damaged.
std::expected<std::string, std::string> decompress(const Entry& entry);

}  // namespace parlova::host::assets
