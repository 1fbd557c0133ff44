#include "host/linux/window/asset_server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <libsoup/soup.h>
#include <thread>

#include "host/assets.h"
#include "host/log.h"

namespace fs = std::filesystem;

namespace parlova::host {

namespace {

constexpr std::string_view kTarget = "parlova_host::asset";

// The body goes out in slices of this size: each is read when the one before has been written, so
// a request holds at most one slice in memory however large the range.
constexpr std::size_t kSliceBytes = 256 * 1024;

// The real path (every symlink and dot segment resolved), or empty when it does not exist.
std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return {};
    return buf;
}

// The real path of an open file, as the kernel knows it.
std::string real_path_of(int fd) {
    char buf[PATH_MAX];
    auto n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

bool inside(const std::string& real, const std::string& scope) {
    return real.size() > scope.size() + 1 && real.compare(0, scope.size(), scope) == 0 &&
           real[scope.size()] == '/';
}

// The request's path as the HTTP layer hands it: already decoded once, as the address was
// encoded once (a second decoding would find "A.mp4" for a file named "%41.mp4"). The layer itself
// refuses an escaped NUL and dot-dot segments.
std::string decoded_path(GUri* uri) {
    const char* path = g_uri_get_path(uri);
    return path ? path : "";
}

// A decimal number; nullopt when it is not one, UINT64_MAX when it does not fit.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One request's body: the open file and the part of it still to be sent.
struct Stream {
    int fd = -1;
    std::uint64_t next = 0;
    std::uint64_t end = 0;  // one past the last byte
    ~Stream() {
        if (fd >= 0) ::close(fd);
    }
};

// Appends the next slice of the file to the body; once everything is appended, completes it. A
// file that has become shorter than it was cannot give the promised length: the connection is
// shut so the player sees a broken transfer rather than a wrong one, and the one byte appended
// makes the server's next write fail and end the message.
void feed(SoupServerMessage* msg, Stream* s) {
    auto* body = soup_server_message_get_response_body(msg);
    if (s->next >= s->end) {
        soup_message_body_complete(body);
        return;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kSliceBytes, s->end - s->next));
    auto* buf = static_cast<char*>(g_malloc(want));
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::pread(s->fd, buf + got, want - got, static_cast<off_t>(s->next + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < want) {
        g_free(buf);
        log::warn(kTarget, "a served file became shorter while it was sent; the transfer is cut");
        if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        s->next = s->end;
        soup_message_body_append(body, SOUP_MEMORY_STATIC, "", 1);
        return;
    }
    s->next += got;
    soup_message_body_append_take(body, reinterpret_cast<guchar*>(buf), got);
}

}  // namespace

RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size) {
    using Kind = RangeAnswer::Kind;
    if (!header) return {};
    std::string_view h = trim(*header);
    constexpr std::string_view unit = "bytes=";
    if (h.size() < unit.size() || g_ascii_strncasecmp(h.data(), unit.data(), unit.size()) != 0) return {};
    h.remove_prefix(unit.size());
    if (h.find(',') != std::string_view::npos) return {};
    h = trim(h);
    auto dash = h.find('-');
    if (dash == std::string_view::npos) return {};
    auto first_text = trim(h.substr(0, dash));
    auto last_text = trim(h.substr(dash + 1));
    if (first_text.empty()) {
        auto suffix = number(last_text);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return {Kind::Unsatisfiable, {}};
        std::uint64_t n = std::min(*suffix, size);
        return {Kind::Part, {size - n, size - 1}};
    }
    auto first = number(first_text);
    if (!first) return {};
    std::uint64_t last = UINT64_MAX;
    if (!last_text.empty()) {
        auto l = number(last_text);
        if (!l || *l < *first) return {};
        last = *l;
    }
    if (*first >= size) return {Kind::Unsatisfiable, {}};
    return {Kind::Part, {*first, std::min(last, size - 1)}};
}

struct AssetServer::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    SoupServer* server = nullptr;
    std::thread thread;
    int port = 0;
    std::string token;
    std::string host_header;
    ScopeRoot root;

    void refuse(SoupServerMessage* msg, guint status) {
        soup_server_message_set_status(msg, status, nullptr);
    }

    void handle(SoupServerMessage* msg) {
        const char* method = soup_server_message_get_method(msg);
        if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                         "GET, HEAD");
            return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        }
        // Every Host header, joined: a second one, whatever its order, makes the list differ. The
        // address itself must name us too (a request line may carry an absolute address).
        auto* request_headers = soup_server_message_get_request_headers(msg);
        const char* host = soup_message_headers_get_list(request_headers, "Host");
        if (!host || host_header != host) return refuse(msg, SOUP_STATUS_FORBIDDEN);
        GUri* uri = soup_server_message_get_uri(msg);
        const char* uri_host = uri ? g_uri_get_host(uri) : nullptr;
        if (!uri_host || std::string_view(uri_host) != "127.0.0.1" || g_uri_get_port(uri) != port)
            return refuse(msg, SOUP_STATUS_FORBIDDEN);

        std::string path = decoded_path(uri);
        const std::string prefix = "/" + token + "/";
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
            return refuse(msg, SOUP_STATUS_FORBIDDEN);
        std::string file = path.substr(prefix.size() - 1);  // keeps the leading "/"

        std::string scope = real_path(root().string());
        if (scope.empty()) return refuse(msg, SOUP_STATUS_NOT_FOUND);
        // Opened first and judged by what was opened, so a link swapped in between cannot lead out.
        // Without blocking: a FIFO in the library must not hold the server.
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return refuse(msg, SOUP_STATUS_NOT_FOUND);
        auto stream = std::make_unique<Stream>();
        stream->fd = fd;
        std::string real = real_path_of(fd);
        if (!inside(real, scope)) {
            log::warn(kTarget, fmt::format("refused a file outside the asset scope: {}", file));
            return refuse(msg, SOUP_STATUS_FORBIDDEN);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(msg, SOUP_STATUS_NOT_FOUND);
        const auto size = static_cast<std::uint64_t>(st.st_size);

        auto* headers = soup_server_message_get_response_headers(msg);
        std::string type(assets::media_type(real));
        if (real.ends_with(".webm")) type = "video/webm";
        if (real.ends_with(".mkv")) type = "video/x-matroska";
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        soup_message_headers_replace(headers, "Accept-Ranges", "bytes");

        const char* range_header = soup_message_headers_get_list(request_headers, "Range");
        auto range = parse_range(range_header ? std::optional<std::string_view>(range_header) : std::nullopt, size);
        guint status = SOUP_STATUS_OK;
        switch (range.kind) {
            case RangeAnswer::Kind::Unsatisfiable:
                soup_message_headers_replace(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
                return refuse(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
            case RangeAnswer::Kind::Part:
                stream->next = range.range.first;
                stream->end = range.range.last + 1;
                soup_message_headers_replace(
                    headers, "Content-Range",
                    fmt::format("bytes {}-{}/{}", range.range.first, range.range.last, size).c_str());
                status = SOUP_STATUS_PARTIAL_CONTENT;
                break;
            case RangeAnswer::Kind::Whole:
                stream->next = 0;
                stream->end = size;
                break;
        }
        soup_message_headers_set_content_length(headers, static_cast<goffset>(stream->end - stream->next));
        soup_server_message_set_status(msg, status, nullptr);
        if (method == SOUP_METHOD_HEAD) return;

        auto* body = soup_server_message_get_response_body(msg);
        soup_message_body_set_accumulate(body, FALSE);
        Stream* s = stream.release();
        g_object_set_data_full(G_OBJECT(msg), "parlova-stream", s,
                               [](gpointer p) { delete static_cast<Stream*>(p); });
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                             feed(m, static_cast<Stream*>(data));
                         }),
                         s);
        feed(msg, s);
    }

    // The server's thread: its own context, the server attached there, then the loop until the
    // owner asks it to stop. The promise carries the start's error, empty on success.
    void run(std::promise<std::string>& started) {
        g_main_context_push_thread_default(context);
        server = soup_server_new("server-header", "", nullptr);
        soup_server_add_handler(
            server, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
                static_cast<Impl*>(data)->handle(msg);
            },
            this, nullptr);
        GError* err = nullptr;
        if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
            std::string message = err->message;
            g_error_free(err);
            g_object_unref(server);
            server = nullptr;
            g_main_context_pop_thread_default(context);
            started.set_value(message.empty() ? "cannot listen" : message);
            return;
        }
        GSList* uris = soup_server_get_uris(server);
        if (uris) port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        host_header = fmt::format("127.0.0.1:{}", port);
        started.set_value({});
        g_main_loop_run(loop);
        soup_server_disconnect(server);
        g_object_unref(server);
        server = nullptr;
        // Let what the disconnect scheduled run out before the context goes.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    ~Impl() {
        if (thread.joinable()) {
            g_main_context_invoke(
                context, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
                loop);
            thread.join();
        }
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }
};

AssetServer::AssetServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AssetServer::~AssetServer() = default;

std::expected<std::unique_ptr<AssetServer>, std::string> AssetServer::start(ScopeRoot root) {
    auto impl = std::make_unique<Impl>();
    impl->root = std::move(root);
    impl->token = random_token();
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    std::promise<std::string> started;
    auto result = started.get_future();
    Impl* self = impl.get();
    impl->thread = std::thread([self, &started] { self->run(started); });
    std::string failure = result.get();
    if (!failure.empty()) {
        impl->thread.join();
        return std::unexpected(std::move(failure));
    }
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
