#include "host/linux/window/asset_server.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <libsoup/soup.h>

#include "host/assets.h"
#include "host/log.h"

namespace fs = std::filesystem;

namespace parlova::host {

namespace {

constexpr std::string_view kTarget = "parlova_host::asset";

// The real path (every symlink and dot segment resolved), or empty when it does not exist.
std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return {};
    return buf;
}

std::string unescape(const char* path) {
    // NULL for malformed escapes and for an escaped NUL: both are refused.
    char* raw = g_uri_unescape_string(path, nullptr);
    if (!raw) return {};
    std::string out(raw);
    g_free(raw);
    return out;
}

}  // namespace

struct AssetServer::Impl {
    SoupServer* server = nullptr;
    int port = 0;
    std::string token;
    std::string host_header;
    ScopeRoot root;

    ~Impl() {
        if (server) {
            soup_server_disconnect(server);
            g_object_unref(server);
        }
    }

    void refuse(SoupServerMessage* msg, guint status) {
        soup_server_message_set_status(msg, status, nullptr);
    }

    void handle(SoupServerMessage* msg, const char* raw_path) {
        const char* method = soup_server_message_get_method(msg);
        if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                         "GET, HEAD");
            return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        }
        const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg),
                                                        "Host");
        if (!host || host_header != host) return refuse(msg, SOUP_STATUS_FORBIDDEN);

        std::string path = unescape(raw_path);
        const std::string prefix = "/" + token + "/";
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
            return refuse(msg, SOUP_STATUS_FORBIDDEN);
        std::string file = path.substr(prefix.size() - 1);  // keeps the leading "/"

        std::string scope = real_path(root().string());
        if (scope.empty()) return refuse(msg, SOUP_STATUS_NOT_FOUND);
        std::string real = real_path(file);
        if (real.empty()) return refuse(msg, SOUP_STATUS_NOT_FOUND);
        if (real.size() <= scope.size() + 1 || real.compare(0, scope.size(), scope) != 0 ||
            real[scope.size()] != '/') {
            log::warn(kTarget, fmt::format("refused a file outside the asset scope: {}", file));
            return refuse(msg, SOUP_STATUS_FORBIDDEN);
        }
        struct stat st {};
        if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return refuse(msg, SOUP_STATUS_NOT_FOUND);

        GError* error = nullptr;
        GMappedFile* mapped = g_mapped_file_new(real.c_str(), FALSE, &error);
        if (!mapped) {
            log::warn(kTarget, fmt::format("cannot read {}: {}", real, error->message));
            g_error_free(error);
            return refuse(msg, SOUP_STATUS_FORBIDDEN);
        }
        GBytes* bytes = g_mapped_file_get_bytes(mapped);
        g_mapped_file_unref(mapped);

        auto* headers = soup_server_message_get_response_headers(msg);
        std::string type(assets::media_type(real));
        if (real.ends_with(".webm")) type = "video/webm";
        if (real.ends_with(".mkv")) type = "video/x-matroska";
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
        // The whole file as the body: the server answers Range requests from it (206/416).
        soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
        g_bytes_unref(bytes);
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    }
};

AssetServer::AssetServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AssetServer::~AssetServer() = default;

std::unique_ptr<AssetServer> AssetServer::start(ScopeRoot root, std::string* error) {
    auto impl = std::make_unique<Impl>();
    impl->root = std::move(root);
    impl->token = random_token();
    impl->server = soup_server_new("server-header", "", nullptr);
    soup_server_add_handler(
        impl->server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
            static_cast<Impl*>(data)->handle(msg, path);
        },
        impl.get(), nullptr);
    GError* err = nullptr;
    if (!soup_server_listen_local(impl->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
        if (error) *error = err->message;
        g_error_free(err);
        return nullptr;
    }
    GSList* uris = soup_server_get_uris(impl->server);
    if (uris) impl->port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    impl->host_header = fmt::format("127.0.0.1:{}", impl->port);
    return std::unique_ptr<AssetServer>(new AssetServer(std::move(impl)));
}

int AssetServer::port() const { return impl_->port; }
const std::string& AssetServer::token() const { return impl_->token; }

std::string AssetServer::address_of(const fs::path& file) const {
    std::string out = fmt::format("http://127.0.0.1:{}/{}", impl_->port, impl_->token);
    for (const auto& part : file.relative_path()) {
        char* esc = g_uri_escape_string(part.c_str(), nullptr, FALSE);
        out += '/';
        out += esc;
        g_free(esc);
    }
    return out;
}

std::string random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        auto n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace parlova::host
