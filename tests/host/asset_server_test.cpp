// The asset protocol's server: what it hands out (files inside the library folder, at any depth,
// with ranges) and what it refuses (everything else), spoken to over real loopback HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>

#include "host/asset_server.h"

namespace fs = std::filesystem;

namespace parlova::host {
namespace {

// What one fetch gives back: status stays 0 if curl reads no response code, and body and headers
// hold the raw bytes collect appended, each header line with its CRLF.
struct Response {
    long status = 0;
    std::string body;
    std::string headers;
};

// Serves as both libcurl's body and header callback: it appends size * n bytes to the std::string
// passed as user data and returns that count, since returning fewer makes libcurl stop the
// transfer with an error.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

struct Request {
    std::string method = "GET";
    std::string target;  // path as sent, unnormalised
    std::string host;    // empty: the right one
    std::string range;
};

class AssetServerTest : public ::testing::Test {
protected:
    // Lays out, under a folder named after the process id, a library two folders deep with files
    // at several depths, a secret one level above the library folder, and a neighbour whose name
    // starts like the library's. Two symlinks point out and in. remove_all first clears leftovers
    // from an earlier run with the same id.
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

        // The server asks this callable for the library folder, so library_ is set before start; a
        // fatal ASSERT in SetUp keeps the test body from running.
        auto started = AssetServer::start([this] { return library_; });
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
    }

    void TearDown() override {
        server_.reset();
        fs::remove_all(root_);
    }

    // The temporary stream is flushed and closed at the end of the statement, so the bytes are on
    // disk before the next request.
    static void write(const fs::path& p, const std::string& data) { std::ofstream(p) << data; }

    std::string path_of(const fs::path& file) const {
        std::string address = server_->address_of(file);
        return address.substr(address.find('/', std::string("http://").size()));
    }

    Response fetch(const Request& r) const {
        CURL* curl = curl_easy_init();
        std::string url = fmt::format("http://127.0.0.1:{}{}", server_->port(), r.target);
        Response out;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Keeps curl from folding "/../" and "/./" segments, so such targets reach the server
        // exactly as written.
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        // A server that stops answering fails the request after ten seconds instead of hanging the
        // test.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
        // HEAD goes through NOBODY because a custom "HEAD" method would leave curl waiting for a
        // body; GET is curl's default and needs no option.
        if (r.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        else if (r.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        curl_slist* headers = nullptr;
        if (!r.host.empty()) headers = curl_slist_append(headers, ("Host: " + r.host).c_str());
        if (!r.range.empty()) headers = curl_slist_append(headers, ("Range: " + r.range).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // A failed transfer is recorded without stopping the test; the Response then carries
        // whatever curl had collected.
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return out;
    }

    // Sends the bytes as they stand on a fresh connection and gives back everything the server
    // answers until it closes, for requests that no HTTP client would form.
    std::string raw(const std::string& request) const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server_->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // MSG_NOSIGNAL makes a send on a connection the server already closed fail with an error
        // instead of raising SIGPIPE, which would end the whole test process.
        EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string out;
        char buf[4096];
        // Reads until recv returns 0 when the server closes, or a negative value on error; the
        // callers' requests carry "Connection: close" so the loop ends.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return out;
    }

    std::string right_host() const { return fmt::format("127.0.0.1:{}", server_->port()); }

    fs::path root_, library_;
    std::unique_ptr<AssetServer> server_;
};

// An answer without a CRLF is returned whole, since npos as a length takes the rest.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Bytes that tell every offset from its neighbours.
std::string pattern(std::size_t n) {
    std::string out(n, '\0');
    // Each xorshift step depends only on the previous state, so the same n always yields the same
    // bytes and tests cut expected slices from their own copy.
    std::uint32_t x = 2463534242u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// Covers a file at the top of a video folder, one three folders deeper with a space in its name, a
// symlink pointing inside, and HEAD, whose Content-Length matches the ten-byte file though no body
// arrives.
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

// Each target expects its own status, and no answer, whatever its status, may carry the text of
// secret.txt.
TEST_F(AssetServerTest, EverythingOutsideTheLibraryIsRefused) {
    // Hand-built targets follow path_of's shape: "/", the token, then the absolute library path,
    // which itself starts with "/". The wrong token keeps the real one's length so only its
    // content differs.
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

TEST_F(AssetServerTest, RangeRequestsAnswerOneSliceOrTheWholeFileAndRefuseRangesPastTheEnd) {
    const auto target = path_of(library_ / "abcdefghijk" / "abcdefghijk.mp4");
    struct Case {
        const char* what;
        std::string range;
        long status;
        std::string body;
        std::string content_range;  // empty: none expected
    } cases[] = {
        {"a closed range", "bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"an open range", "bytes=7-", 206, "789", "bytes 7-9/10"},
        {"a suffix", "bytes=-3", 206, "789", "bytes 7-9/10"},
        {"an end past the file is cut to it", "bytes=3-1000", 206, "3456789", "bytes 3-9/10"},
        {"a suffix longer than the file is the whole file", "bytes=-99", 206, "0123456789", "bytes 0-9/10"},
        {"a suffix too large for 64 bits", "bytes=-99999999999999999999999", 206, "0123456789", "bytes 0-9/10"},
        {"an end too large for 64 bits", "bytes=4-99999999999999999999999", 206, "456789", "bytes 4-9/10"},
        {"a start past the end", "bytes=50-", 416, "", "bytes */10"},
        {"a start at the end", "bytes=10-12", 416, "", "bytes */10"},
        {"a start of 2^64", "bytes=18446744073709551616-", 416, "", "bytes */10"},
        {"a start of 2^64 - 1", "bytes=18446744073709551615-", 416, "", "bytes */10"},
        {"an empty suffix", "bytes=-0", 416, "", "bytes */10"},
        {"a range that ends before it starts", "bytes=5-2", 200, "0123456789", ""},
        {"another unit", "items=0-3", 200, "0123456789", ""},
        {"no numbers", "bytes=-", 200, "0123456789", ""},
        {"a negative start", "bytes=-2-4", 200, "0123456789", ""},
        {"two ranges", "bytes=0-1,4-5", 200, "0123456789", ""},
    };
    for (const auto& c : cases) {
        auto r = fetch({.target = target, .range = c.range});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
        // The trailing "\r\n" stops "bytes 7-9/10" from matching a longer header that only starts
        // with it; an empty expectation means no Content-Range header at all.
        if (c.content_range.empty())
            EXPECT_EQ(r.headers.find("Content-Range"), std::string::npos) << c.what << r.headers;
        else
            EXPECT_NE(r.headers.find("Content-Range: " + c.content_range + "\r\n"), std::string::npos)
                << c.what << r.headers;
    }

    // A HEAD with a range reports the slice without sending it: 5 - 2 + 1 = 4 bytes.
    auto head = fetch({.method = "HEAD", .target = target, .range = "bytes=2-5"});
    EXPECT_EQ(head.status, 206);
    EXPECT_TRUE(head.body.empty());
    EXPECT_NE(head.headers.find("Content-Length: 4\r\n"), std::string::npos) << head.headers;
    EXPECT_NE(head.headers.find("Content-Range: bytes 2-5/10\r\n"), std::string::npos) << head.headers;
}

TEST_F(AssetServerTest, LargeSlicesArriveWholeAndExact) {
    const std::string data = pattern(3 * 1024 * 1024 + 17);
    write(library_ / "abcdefghijk" / "large.mp4", data);
    const auto target = path_of(library_ / "abcdefghijk" / "large.mp4");
    struct Case {
        std::uint64_t first, last;
    } cases[] = {{0, data.size() - 1}, {100'000, 2'500'000}, {262'143, 262'144}, {data.size() - 5, data.size() - 1}};
    for (const auto& c : cases) {
        auto r = fetch({.target = target, .range = fmt::format("bytes={}-{}", c.first, c.last)});
        EXPECT_EQ(r.status, 206) << c.first;
        // Comparing inside EXPECT_TRUE prints only the received size on failure, not megabytes of
        // both strings.
        EXPECT_TRUE(r.body == data.substr(c.first, c.last - c.first + 1)) << c.first << ": " << r.body.size();
    }
    auto whole = fetch({.target = target});
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == data) << whole.body.size();
}

// The header is "bytes=0-" plus 999 more ",0-": a thousand ranges, each covering the whole 1 MiB
// file. The answer must be that file once with 200, not a multipart body repeating it.
TEST_F(AssetServerTest, AThousandRangesGetOneAnswerNoLargerThanTheFile) {
    const std::string data = pattern(1024 * 1024);
    write(library_ / "abcdefghijk" / "one.mp4", data);
    std::string ranges = "bytes=0-";
    for (int i = 1; i < 1000; ++i) ranges += ",0-";
    auto r = fetch({.target = path_of(library_ / "abcdefghijk" / "one.mp4"), .range = ranges});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), data.size());
    EXPECT_EQ(r.headers.find("multipart"), std::string::npos) << r.headers;
}

// The 64 MiB file is cut to 4096 bytes from inside the first write callback, while the server has
// far more still to send.
TEST_F(AssetServerTest, AFileCutShortWhileItIsSentBreaksThatTransferOnly) {
    const auto file = library_ / "abcdefghijk" / "shrinking.mp4";
    write(file, pattern(64 * 1024 * 1024));
    struct Cut {
        fs::path file;
        std::string body;
        bool cut = false;
    } cut{file, {}};
    CURL* curl = curl_easy_init();
    std::string url = fmt::format("http://127.0.0.1:{}{}", server_->port(), path_of(file));
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &cut);
    // At the first bytes, while most of the file is still to be sent, the file loses its length.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
        auto* c = static_cast<Cut*>(out);
        if (!c->cut) {
            fs::resize_file(c->file, 4096);
            c->cut = true;
        }
        c->body.append(data, size * n);
        return size * n;
    });
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    EXPECT_TRUE(cut.cut);
    EXPECT_NE(rc, CURLE_OK);
    EXPECT_LT(cut.body.size(), 64u * 1024 * 1024);

    // The server lives on and serves the file as it now is.
    auto after = fetch({.target = path_of(file), .range = "bytes=4000-"});
    EXPECT_EQ(after.status, 206);
    // 4096 - 4000 = 96 bytes remain after the cut, and a fresh request gets exactly those with
    // 206.
    EXPECT_EQ(after.body.size(), 96u);
}

// The fifo has an .mp4 name but is no regular file: it gets 404, and the next request being
// answered shows the server was not left waiting on the pipe.
TEST_F(AssetServerTest, AFifoInTheLibraryIsNotServedAndHoldsNothing) {
    const auto fifo = library_ / "abcdefghijk" / "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(fetch({.target = path_of(fifo)}).status, 404);
    EXPECT_EQ(fetch({.target = path_of(library_ / "in.mp4")}).status, 200);
}

// Each raw request ends with "Connection: close" so raw returns once the server closes; a repeated
// Host line is refused even when both are right, as is an absolute target naming another host or
// port.
TEST_F(AssetServerTest, RequestsNamingAnotherHostAnywhereAreRefused) {
    const std::string target = path_of(library_ / "abcdefghijk" / "abcdefghijk.mp4");
    const std::string host = right_host();
    struct Case {
        const char* what;
        std::string request;
        std::string status;
    } cases[] = {
        {"the right host alone", fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", target, host),
         "HTTP/1.1 200 OK"},
        {"a foreign Host header before the right one",
         fmt::format("GET {} HTTP/1.1\r\nHost: evil.example\r\nHost: {}\r\nConnection: close\r\n\r\n", target, host),
         "HTTP/1.1 403 Forbidden"},
        {"the right Host header twice",
         fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nHost: {}\r\nConnection: close\r\n\r\n", target, host, host),
         "HTTP/1.1 403 Forbidden"},
        {"an absolute address naming another host",
         fmt::format("GET http://evil.example{} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", target, host),
         "HTTP/1.1 403 Forbidden"},
        {"an absolute address naming another port",
         fmt::format("GET http://127.0.0.1:1{} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", target, host),
         "HTTP/1.1 403 Forbidden"},
    };
    for (const auto& c : cases) {
        auto answer = raw(c.request);
        EXPECT_EQ(status_line(answer), c.status) << c.what;
        // For the request answered OK, the ten-byte body must be the last ten bytes of the answer;
        // for refusals it must not appear at all.
        EXPECT_EQ(answer.find("0123456789"), c.status.ends_with("OK") ? answer.size() - 10 : std::string::npos)
            << c.what;
    }
}

// "%41.mp4" and "A.mp4" are different files: the address escapes '%' itself, so neither name is
// decoded into the other, and "a%2e%2e.mp4" stays one name rather than dot-dot.
TEST_F(AssetServerTest, NamesThatLookEscapedAreFoundThroughTheirAddress) {
    write(library_ / "abcdefghijk" / "%41.mp4", "percent");
    write(library_ / "abcdefghijk" / "A.mp4", "letter");
    write(library_ / "abcdefghijk" / "a%2e%2e.mp4", "dots");
    write(library_ / "abcdefghijk" / "it's (1) [x]!.mp4", "marks");
    struct Case {
        std::string name;
        std::string body;
    } cases[] = {{"%41.mp4", "percent"}, {"A.mp4", "letter"}, {"a%2e%2e.mp4", "dots"}, {"it's (1) [x]!.mp4", "marks"}};
    for (const auto& c : cases) {
        auto r = fetch({.target = path_of(library_ / "abcdefghijk" / c.name)});
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
    // The page's assetUrl encodes each segment with encodeURIComponent, which leaves ! ' ( ) * as
    // they are: the server must take that spelling too.
    auto page_spelling = fmt::format("/{}{}/abcdefghijk/it's%20(1)%20%5Bx%5D!.mp4", server_->token(), library_.string());
    EXPECT_EQ(fetch({.target = page_spelling}).body, "marks");
}

// Addresses need no existing library: the token is 32 characters, and space, '#' and '%' are
// escaped within each segment while the slashes between segments stay, as in "x#1%41.mp4" becoming
// "x%231%2541.mp4".
TEST(AssetServerAddress, PathsAreEncodedSegmentBySegmentBehindTheToken) {
    auto started = AssetServer::start([] { return fs::path("/nowhere"); });
    ASSERT_TRUE(started) << started.error();
    auto& server = *started;
    EXPECT_EQ(server->token().size(), 32u);
    EXPECT_EQ(server->address_of("/home/a b/Videos/Parlova/x#1%41.mp4"),
              fmt::format("http://127.0.0.1:{}/{}/home/a%20b/Videos/Parlova/x%231%2541.mp4", server->port(),
                          server->token()));
    EXPECT_NE(random_token(), server->token());
}

}  // namespace
}  // namespace parlova::host
