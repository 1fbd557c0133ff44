#pragma once
// The asset protocol: a loopback HTTP server that hands library files to the web view's media
// player (which plays only http, https and blob addresses). Every address carries a per-process
// token; only GET and HEAD of files whose real path lies inside the scope folder are answered
// (the rules and their answers: host/asset_rules.h).
//
// The server runs on a thread of its own with one poll loop over non-blocking sockets, so a seek
// in a large video never waits for the window, nor the window for it. It answers one byte range
// per request itself and reads only that slice of the file, 256 KiB at a time as the connection
// takes it; a file cut short while it is sent ends that transfer (the connection closes before the
// promised length). Connections stay open between requests (HTTP/1.1 keep-alive).
//
// No descriptor outlives its connection. A connection ends when its client closes it, when it
// breaks, and when it has made no progress for the idle time: waiting for a request, sending a
// request head that does not end, or taking an answer that is not read. Past the bound on open
// connections a new one makes room by ending the oldest idle connection (one that waits for a
// request or for the rest of its head), or, with none idle, the one that waited longest. A failed
// accept (no descriptor left in the process, for one) never stops the listener: it drops the oldest
// idle connection, waits a moment and accepts again. A request whose file finds no descriptor left
// ends the oldest idle connection (never the one asking) and opens the file again; with none idle
// it is answered 503 and its connection ends.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/asset_rules.h"
#include "host/random.h"

namespace parlova::host {

class AssetServer {
public:
    // The scope folder is asked on every request, since the library may appear while the app runs.
    // It is asked on the server's thread.
    using ScopeRoot = std::function<std::filesystem::path()>;

    struct Options {
        // How long a connection may make no progress before it is ended: longer than a paused
        // player keeps its connection waiting.
        std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
        // The most connections open at once.
        std::size_t max_connections = 256;
    };

    // Listens on 127.0.0.1 at a random port, on a thread of its own. The error is the system's
    // description of the step that failed ("cannot listen on 127.0.0.1: ...").
    static std::expected<std::unique_ptr<AssetServer>, std::string> start(ScopeRoot root, Options options);
    static std::expected<std::unique_ptr<AssetServer>, std::string> start(ScopeRoot root) {
        return start(std::move(root), Options{});
    }
    // Stops listening and ends the thread; requests in flight are dropped, every connection closed.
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

}  // namespace parlova::host
