#pragma once
// The asset protocol: a loopback HTTP server that hands library files to the web view's media
// player (which plays only http, https and blob addresses). Every address carries a per-process
// token; only GET and HEAD of files whose real path lies inside the scope folder are answered.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace parlova::host {

class AssetServer {
public:
    // The scope folder is asked on every request, since the library may appear while the app runs.
    using ScopeRoot = std::function<std::filesystem::path()>;

    // Listens on 127.0.0.1 at a random port, attached to the calling thread's default main
    // context. The error is the server's own description.
    static std::unique_ptr<AssetServer> start(ScopeRoot root, std::string* error);
    ~AssetServer();

    int port() const;
    const std::string& token() const;

    // "http://127.0.0.1:<port>/<token>" + the file's absolute path, each segment percent-encoded.
    std::string address_of(const std::filesystem::path& file) const;

    struct Impl;

private:
    explicit AssetServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A fresh random token of 32 hexadecimal digits.
std::string random_token();

}  // namespace parlova::host
