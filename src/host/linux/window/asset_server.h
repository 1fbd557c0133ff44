#pragma once
// The asset protocol: a loopback HTTP server that hands library files to the web view's media
// player (which plays only http, https and blob addresses). Every address carries a per-process
// token; only GET and HEAD of files whose real path lies inside the scope folder are answered.
//
// The server runs on a thread of its own with its own main context, so a seek in a large video
// never waits for the window, nor the window for it. It answers one byte range per request itself
// and reads only that slice of the file, in bounded chunks, with pread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlova::host {

class AssetServer {
public:
    // The scope folder is asked on every request, since the library may appear while the app runs.
    // It is asked on the server's thread.
    using ScopeRoot = std::function<std::filesystem::path()>;

    // Listens on 127.0.0.1 at a random port, on a thread of its own. The error is the server's
    // own description.
    static std::expected<std::unique_ptr<AssetServer>, std::string> start(ScopeRoot root);
    // Stops listening and ends the thread; requests in flight are dropped.
    ~AssetServer();

    int port() const;
    const std::string& token() const;

    // "http://127.0.0.1:<port>/<token>" + the file's absolute path, each segment percent-encoded
    // once (as the page's assetUrl does); the server decodes the path once.
    std::string address_of(const std::filesystem::path& file) const;

    struct Impl;

private:
    explicit AssetServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A fresh random token of 32 hexadecimal digits.
std::string random_token();

// What a Range header asks of a file of this size.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};
struct RangeAnswer {
    enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
    ByteRange range;  // Part only
};
// No header, another unit, a malformed set and a set of more than one range all answer the whole
// file (a server may ignore Range; it never builds multi-part answers). One range answers that
// slice, its end clamped to the file; a start at or past the end, a zero suffix, or any range of
// an empty file is unsatisfiable. Numbers too large for 64 bits count as past the end (a start)
// or as the whole file (a suffix, an end).
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace parlova::host
