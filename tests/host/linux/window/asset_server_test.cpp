// The asset protocol's server: what it hands out (files inside the library folder, at any depth,
// with ranges) and what it refuses (everything else), spoken to over real loopback HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/linux/window/asset_server.h"

namespace fs = std::filesystem;

namespace parlova::host {
namespace {

// Everything curl reports for one request: status, raw body and raw header lines.
struct Response {
    long status = 0;
    std::string body;
    std::string headers;
};

// A curl write callback that appends the size*n bytes to the std::string passed as user data.
// Returning the full count tells curl all bytes were taken.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// An empty range sends no Range header.
struct Request {
    std::string method = "GET";
    std::string target;  // path as sent, unnormalised
    std::string host;    // empty: the right one
    std::string range;
};

class AssetServerTest : public ::testing::Test {
protected:
    // Each process gets its own temporary tree. The secret file lies outside the library, a
    // sibling ParlovaX.txt only shares the library's name prefix, and one symlink leads out of the
    // library while the other stays inside.
    void SetUp() override {
        root_ = fs::temp_directory_path() / fmt::format("parlova-asset-{}", ::getpid());
        fs::remove_all(root_);
        library_ = root_ / "Videos" / "Parlova";
        fs::create_directories(library_ / "abcdefghijk" / "clips" / "deeper");
        write(library_ / "abcdefghijk" / "abcdefghijk.mp4", "0123456789");
        write(library_ / "abcdefghijk" / "clips" / "deeper" / "line 3.mp3", "clip");
        write(root_ / "secret.txt", "secret");
        write(root_ / "Videos" / "ParlovaX.txt", "neighbour");
        fs::create_symlink(root_ / "secret.txt", library_ / "out.txt");
        fs::create_symlink(library_ / "abcdefghijk" / "abcdefghijk.mp4", library_ / "in.mp4");

        // The server gets its own thread and its own main context, pushed as that thread's default
        // so the server's sources attach there. server_ is published even when start fails, so
        // SetUp's assertion fails instead of waiting forever.
        thread_ = std::thread([this] {
            GMainContext* ctx = g_main_context_new();
            g_main_context_push_thread_default(ctx);
            std::string error;
            auto server = AssetServer::start([this] { return library_; }, &error);
            loop_ = g_main_loop_new(ctx, FALSE);
            {
                std::lock_guard lock(m_);
                server_ = server.get();
                ready_ = true;
            }
            cv_.notify_all();
            // The loop runs only for a started server. The server is destroyed on this thread
            // before its context is popped and freed.
            if (server) g_main_loop_run(loop_);
            server.reset();
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(ctx);
            g_main_context_unref(ctx);
        });
        std::unique_lock lock(m_);
        // Blocks until the server thread has set server_ under the mutex, so server_ is safe to
        // read afterwards.
        cv_.wait(lock, [this] { return ready_; });
        ASSERT_NE(server_, nullptr);
    }

    void TearDown() override {
        // Quitting the loop lets the server thread return so it can be joined.
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
        fs::remove_all(root_);
    }

    static void write(const fs::path& p, const std::string& data) { std::ofstream(p) << data; }

    std::string path_of(const fs::path& file) const {
        std::string address = server_->address_of(file);
        return address.substr(address.find('/', std::string("http://").size()));
    }

    // PATH_AS_IS sends dot segments and escapes unchanged, so the server sees the raw target.
    // NOPROXY "*" keeps proxy settings from the environment out of the way, and the 10 s timeout
    // bounds a hung request. HEAD uses NOBODY, other methods go as a custom verb, and Host and
    // Range headers are added only when set.
    Response fetch(const Request& r) const {
        CURL* curl = curl_easy_init();
        std::string url = fmt::format("http://127.0.0.1:{}{}", server_->port(), r.target);
        Response out;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
        if (r.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        else if (r.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        curl_slist* headers = nullptr;
        if (!r.host.empty()) headers = curl_slist_append(headers, ("Host: " + r.host).c_str());
        if (!r.range.empty()) headers = curl_slist_append(headers, ("Range: " + r.range).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
        // Read after the transfer, even a failed one, so a status of 0 shows that no answer came.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return out;
    }

    // The temporary tree and the library folder inside it, both removed in TearDown.
    fs::path root_, library_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool ready_ = false;
    AssetServer* server_ = nullptr;
    // Written on the server thread before ready_ is set, then read by TearDown to stop the loop.
    GMainLoop* loop_ = nullptr;
};

// Files at the top of an item folder and two folders deeper, plus a symlink that stays inside the
// library, are all served. HEAD gives the length without a body.
TEST_F(AssetServerTest, FilesInsideTheLibraryAtAnyDepthAreServedWithTheirMediaType) {
    auto video = fetch({.target = path_of(library_ / "abcdefghijk" / "abcdefghijk.mp4")});
    EXPECT_EQ(video.status, 200);
    EXPECT_EQ(video.body, "0123456789");
    EXPECT_NE(video.headers.find("Content-Type: video/mp4"), std::string::npos) << video.headers;

    auto deep = fetch({.target = path_of(library_ / "abcdefghijk" / "clips" / "deeper" / "line 3.mp3")});
    EXPECT_EQ(deep.status, 200);
    EXPECT_EQ(deep.body, "clip");

    auto linked_inside = fetch({.target = path_of(library_ / "in.mp4")});
    EXPECT_EQ(linked_inside.status, 200);

    auto head = fetch({.method = "HEAD", .target = path_of(library_ / "abcdefghijk" / "abcdefghijk.mp4")});
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_NE(head.headers.find("Content-Length: 10"), std::string::npos) << head.headers;
}

// Every case must not only get the expected status but also never leak the secret file's text. The
// wrong token keeps the real token's length and replaces each character with '0'.
TEST_F(AssetServerTest, EverythingOutsideTheLibraryIsRefused) {
    const std::string token = server_->token();
    const std::string lib = library_.string();
    struct Case {
        const char* what;
        std::string target;
        long status;
    } cases[] = {
        {"another folder", path_of(root_ / "secret.txt"), 403},
        {"a folder whose name only starts like the library", path_of(root_ / "Videos" / "ParlovaX.txt"), 403},
        {"the library folder itself", path_of(library_), 403},
        {"dot-dot segments", fmt::format("/{}{}/../../secret.txt", token, lib), 403},
        {"percent-encoded dot-dot", fmt::format("/{}{}/%2e%2e/%2E%2E/secret.txt", token, lib), 403},
        // The HTTP layer already turns these away as malformed.
        {"encoded slashes and dots", fmt::format("/{}{}%2f..%2f..%2fsecret.txt", token, lib), 400},
        {"a symlink leading out", path_of(library_ / "out.txt"), 403},
        {"a wrong token", fmt::format("/{}{}/in.mp4", std::string(token.size(), '0'), lib), 403},
        {"no token", fmt::format("{}/in.mp4", lib), 403},
        {"an escaped NUL", fmt::format("/{}{}/in.mp4%00.txt", token, lib), 400},
        {"a missing file inside", path_of(library_ / "nothing.mp4"), 404},
    };
    for (const auto& c : cases) {
        auto r = fetch({.target = c.target});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << c.target;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.what;
    }
}

TEST_F(AssetServerTest, OnlyGetAndHeadToTheRightHostAreAnswered) {
    const auto target = path_of(library_ / "in.mp4");
    EXPECT_EQ(fetch({.target = target, .host = "localhost"}).status, 403);
    EXPECT_EQ(fetch({.target = target, .host = fmt::format("evil.example:{}", server_->port())}).status, 403);
    EXPECT_EQ(fetch({.method = "POST", .target = target}).status, 405);
    EXPECT_EQ(fetch({.method = "PUT", .target = target}).status, 405);
    EXPECT_EQ(fetch({.method = "DELETE", .target = target}).status, 405);
}

// On the 10-byte file, 2-5 gives four bytes with a Content-Range of 2-5/10, and "7-" gives the
// last three. A start at byte 50, past the end, gets 416.
TEST_F(AssetServerTest, RangeRequestsAnswerPartsAndRefuseRangesPastTheEnd) {
    const auto target = path_of(library_ / "abcdefghijk" / "abcdefghijk.mp4");
    auto part = fetch({.target = target, .range = "bytes=2-5"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "2345");
    EXPECT_NE(part.headers.find("Content-Range: bytes 2-5/10"), std::string::npos) << part.headers;

    auto tail = fetch({.target = target, .range = "bytes=7-"});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, "789");

    EXPECT_EQ(fetch({.target = target, .range = "bytes=50-"}).status, 416);
}

// There is no fixture here, so a thread-default context is pushed by hand around the server's
// life. The library root need not exist, because only address forming is checked: the space
// becomes %20, the '#' becomes %23 and the slashes stay.
TEST(AssetServerAddress, PathsAreEncodedSegmentBySegmentBehindTheToken) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    {
        std::string error;
        auto server = AssetServer::start([] { return fs::path("/nowhere"); }, &error);
        ASSERT_NE(server, nullptr) << error;
        EXPECT_EQ(server->token().size(), 32u);
        EXPECT_EQ(server->address_of("/home/a b/Videos/Parlova/x#1.mp4"),
                  fmt::format("http://127.0.0.1:{}/{}/home/a%20b/Videos/Parlova/x%231.mp4",
                              server->port(), server->token()));
        // Each call makes a fresh token, so a new one should not match the server's.
        EXPECT_NE(random_token(), server->token());
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
}

}  // namespace
}  // namespace parlova::host
