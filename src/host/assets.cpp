#include "host/assets.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <fmt/format.h>
#include <utility>

namespace parlova::host::assets {

const Entry* find(const Table& table, std::string_view path) {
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

std::string_view media_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"txt", "text/plain"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"avif", "image/avif"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
        {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},
    }};
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

std::expected<std::string, std::string> decompress(const Entry& entry) {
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
