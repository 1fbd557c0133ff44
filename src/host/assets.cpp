/*
 * Finds stored UI files by path through binary search on the build-time sorted table, maps a
 * request path to the page that answers it, and expands an entry's brotli stream into its recorded
 * size.
 */
#include "host/assets.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <fmt/format.h>
#include <utility>

namespace parlova::host::assets {

const Entry* find(const Table& table, std::string_view path) {
    // lower_bound relies on entries sorted by path bytes; it gives the first entry not below
    // `path`, so an exact-match check follows.
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                               [](const Entry& e, std::string_view p) { return e.path < p; });
    if (it == table.entries.end() || it->path != path) return nullptr;
    return &*it;
}

const Entry* resolve(const Table& table, std::string_view request_path) {
    std::string path(request_path);
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    // "/watch/" names the same page as "/watch".
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") {
        if (auto e = find(table, path)) return e;
        if (auto e = find(table, path + ".html")) return e;
        if (auto e = find(table, path + "/index.html")) return e;
    }
    return find(table, "/index.html");
}

std::expected<std::string, std::string> decompress(const Entry& entry) {
    // The buffer holds exactly the recorded size; a stream that decodes shorter, or fails, counts
    // as damaged.
    std::string out(entry.size, '\0');
    std::size_t out_size = out.size();
    auto result = BrotliDecoderDecompress(entry.brotli.size(),
                                          reinterpret_cast<const uint8_t*>(entry.brotli.data()),
                                          &out_size, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size)
        return std::unexpected(fmt::format("stored asset {} is damaged", entry.path));
    return out;
}

}  // namespace parlova::host::assets
