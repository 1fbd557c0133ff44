// The asset server's rules without a server: request heads as a client sends them, and the answer
// heads (and bodies) they get, over a small library on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "host/asset_rules.h"

namespace fs = std::filesystem;

namespace parlova::host::asset_rules {
namespace {

// No socket is opened here: the port only fills Host headers and the Site. The token is 32
// characters long, the length the wrong-token case copies with zeros.
constexpr int kPort = 4321;
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// Builds a small tree under a random temp root. The library sits at Videos/Parlova with files of
// several types, an empty one and one named %41.mp4. Outside it are secret.txt at the root and
// Videos/ParlovaX.txt, whose path begins with the library's path as text but lies outside the
// library folder.
class AssetRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / fmt::format("parlova-asset-rules-{}", std::random_device{}());
        library_ = root_ / "Videos" / "Parlova";
        fs::create_directories(library_ / "abcdefghijk" / "clips");
        write(library_ / "abcdefghijk" / "abcdefghijk.mp4", "0123456789");
        write(library_ / "abcdefghijk" / "abcdefghijk.webm", "webm");
        write(library_ / "abcdefghijk" / "abcdefghijk.mkv", "mkv");
        write(library_ / "abcdefghijk" / "clips" / "3.mp3", "clip");
        write(library_ / "abcdefghijk" / "notes", "notes");
        write(library_ / "abcdefghijk" / "empty.mp4", "");
        // A name holding '%' checks that the address escapes it, so the server does not read %41
        // as an escape.
        write(library_ / "abcdefghijk" / "%41.mp4", "percent");
        write(root_ / "secret.txt", "secret");
        write(root_ / "Videos" / "ParlovaX.txt", "neighbour");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    static void write(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

    // The Site the cases are answered for: this port, this token, and library_ as the folder the
    // files must lie in.
    Site site() const { return {kPort, std::string(kToken), library_}; }

    // The request line's target for a file: the token, then the file's path as an address carries it.
    static std::string target(const fs::path& file) { return "/" + std::string(kToken) + address_path(file); }
    // Builds a head with the given method and target, a Host header naming kPort, the extra header
    // lines in more (each ending in CRLF) and the closing blank line.
    static std::string get(const std::string& target, std::string_view more = "", std::string_view method = "GET") {
        return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", method, target, kPort, more);
    }

    struct Result {
        std::string head;
        std::string body;
    };
    // What the server sends for this head: the answer's head, then the bytes of the file it names.
    static Result serve(const std::string& head, const Site& at) {
        // A head that does not parse still gets an answer, built by refusal from the parse error.
        auto request = parse_head(head);
        Answer a = request ? answer(*request, at) : refusal(request.error());
        Result r{head_text(a), {}};
        // Bytes are read only when the answer holds a file: a.length of them from offset a.first.
        // A negative result from read_at leaves the body empty.
        if (a.file) {
            r.body.resize(static_cast<std::size_t>(a.length));
            long got = a.file.read_at(a.first, r.body.data(), r.body.size());
            r.body.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        }
        return r;
    }

    fs::path root_, library_;
};

// The expected 200 head; more adds header lines just before the blank line.
std::string ok(std::string_view type, std::size_t length, std::string_view more = "") {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nAccept-Ranges: bytes\r\nContent-Length: {}\r\n{}\r\n",
                       type, length, more);
}
// An expected answer without a body; more adds header lines before Content-Length.
std::string status(std::string_view line, std::string_view more = "") {
    return fmt::format("HTTP/1.1 {}\r\n{}Content-Length: 0\r\n\r\n", line, more);
}
// An expected answer without a body that also ends the connection.
std::string closing(std::string_view line) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", line);
}

TEST_F(AssetRulesTest, RequestsGetTheirAnswerHeadAndOnlyTheBytesTheyAskFor) {
    const auto video = target(library_ / "abcdefghijk" / "abcdefghijk.mp4");
    // The library's own address path, used to write targets by hand with dot segments, escapes and
    // wrong tokens.
    const std::string lib = address_path(library_);
    // The only Host value accepted. A request that declares a body, by Content-Length or chunked
    // encoding, is still answered but with Connection: close. HTTP/1.0 gets Connection: close
    // unless it asks for keep-alive.
    const std::string host = fmt::format("127.0.0.1:{}", kPort);
    // A target must lead to a regular file strictly inside the library. Dot segments that stay
    // inside are accepted. Those that leave it, plain or escaped as %2e, or that climb over the
    // token, give 403. An escaped separator, an escaped NUL or a broken escape gives 400, and a
    // missing file or a folder inside gives 404.
    struct Case {
        const char* what;
        std::string request;
        std::string head;
        std::string body;
    } cases[] = {
        {"a file of the library, whole", get(video), ok("video/mp4", 10), "0123456789"},
        {"a deeper file", get(target(library_ / "abcdefghijk" / "clips" / "3.mp3")), ok("audio/mpeg", 4), "clip"},
        {"a webm video", get(target(library_ / "abcdefghijk" / "abcdefghijk.webm")), ok("video/webm", 4), "webm"},
        {"a matroska video", get(target(library_ / "abcdefghijk" / "abcdefghijk.mkv")), ok("video/x-matroska", 3),
         "mkv"},
        {"a file without a known extension", get(target(library_ / "abcdefghijk" / "notes")),
         ok("application/octet-stream", 5), "notes"},
        {"an empty file", get(target(library_ / "abcdefghijk" / "empty.mp4")), ok("video/mp4", 0), ""},
        {"a name that looks escaped, found through its address", get(target(library_ / "abcdefghijk" / "%41.mp4")),
         ok("video/mp4", 7), "percent"},
        {"HEAD gives the length and no body", get(video, "", "HEAD"), ok("video/mp4", 10), ""},
        {"one range", get(video, "Range: bytes=2-5\r\n"),
         "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\n"
         "Content-Range: bytes 2-5/10\r\nContent-Length: 4\r\n\r\n",
         "2345"},
        {"HEAD of a range", get(video, "Range: bytes=-3\r\n", "HEAD"),
         "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\n"
         "Content-Range: bytes 7-9/10\r\nContent-Length: 3\r\n\r\n",
         ""},
        {"a range past the end", get(video, "Range: bytes=10-\r\n"),
         "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\n"
         "Content-Range: bytes */10\r\nContent-Length: 0\r\n\r\n",
         ""},
        {"two Range headers are two ranges: the whole file", get(video, "Range: bytes=0-1\r\nRange: bytes=4-5\r\n"),
         ok("video/mp4", 10), "0123456789"},
        {"the query is not part of the path", get(video + "?t=3"), ok("video/mp4", 10), "0123456789"},
        {"dot segments that stay inside", get(fmt::format("/{}{}/abcdefghijk/clips/../abcdefghijk.mp4", kToken, lib)),
         ok("video/mp4", 10), "0123456789"},
        {"an absolute address naming the server", get("http://" + host + video), ok("video/mp4", 10), "0123456789"},
        {"header names in any case", fmt::format("GET {} HTTP/1.1\r\nhOsT: {}\r\n\r\n", video, host), ok("video/mp4", 10),
         "0123456789"},
        {"bare line feeds", fmt::format("GET {} HTTP/1.1\nHost: {}\n\n", video, host), ok("video/mp4", 10),
         "0123456789"},

        {"HTTP/1.0 ends the connection", fmt::format("GET {} HTTP/1.0\r\nHost: {}\r\n\r\n", video, host),
         ok("video/mp4", 10, "Connection: close\r\n"), "0123456789"},
        {"HTTP/1.0 asking to keep it", fmt::format("GET {} HTTP/1.0\r\nHost: {}\r\nConnection: keep-alive\r\n\r\n", video, host),
         ok("video/mp4", 10), "0123456789"},
        {"Connection: close among other tokens", get(video, "Connection: TE, Close\r\n"),
         ok("video/mp4", 10, "Connection: close\r\n"), "0123456789"},
        {"a request with a body, which is never read", get(video, "Content-Length: 5\r\n"),
         ok("video/mp4", 10, "Connection: close\r\n"), "0123456789"},
        {"a chunked body", get(video, "Transfer-Encoding: chunked\r\n"), ok("video/mp4", 10, "Connection: close\r\n"),
         "0123456789"},

        {"another method", get(video, "", "POST"), status("405 Method Not Allowed", "Allow: GET, HEAD\r\n"), ""},
        {"a method that is not a word", get(video, "", "G(T"), closing("400 Bad Request"), ""},
        {"no Host header", fmt::format("GET {} HTTP/1.1\r\n\r\n", video), status("403 Forbidden"), ""},
        {"the right Host header twice", get(video, fmt::format("Host: {}\r\n", host)), status("403 Forbidden"), ""},
        {"a foreign Host header", fmt::format("GET {} HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", video, kPort),
         status("403 Forbidden"), ""},
        {"an absolute address naming another host", get("http://evil.example" + video), status("403 Forbidden"), ""},
        {"an absolute address without the port", get("http://127.0.0.1" + video), status("403 Forbidden"), ""},
        {"an absolute address of another scheme", get("https://" + host + video), status("403 Forbidden"), ""},

        {"a wrong token", get(fmt::format("/{}{}/abcdefghijk/abcdefghijk.mp4", std::string(32, '0'), lib)),
         status("403 Forbidden"), ""},
        {"no token", get(lib + "/abcdefghijk/abcdefghijk.mp4"), status("403 Forbidden"), ""},
        {"the token alone", get("/" + std::string(kToken) + "/"), status("403 Forbidden"), ""},
        {"a file outside the library", get(target(root_ / "secret.txt")), status("403 Forbidden"), ""},
        {"a folder whose name only starts like the library", get(target(root_ / "Videos" / "ParlovaX.txt")),
         status("403 Forbidden"), ""},
        {"the library folder itself", get(target(library_)), status("403 Forbidden"), ""},
        {"dot segments leading out", get(fmt::format("/{}{}/../../secret.txt", kToken, lib)), status("403 Forbidden"), ""},
        {"escaped dot segments leading out", get(fmt::format("/{}{}/%2e%2E/.%2e/secret.txt", kToken, lib)),
         status("403 Forbidden"), ""},
        {"dot segments climbing over the token", get(fmt::format("/{}/..{}/abcdefghijk/abcdefghijk.mp4", kToken, lib)),
         status("403 Forbidden"), ""},
        {"escaped separators that make dot-dot segments", get(fmt::format("/{}{}%2f..%2f..%2fsecret.txt", kToken, lib)),
         status("400 Bad Request"), ""},
        {"an escaped NUL", get(video + "%00.txt"), status("400 Bad Request"), ""},
        {"a broken escape", get(video + "%zz"), status("400 Bad Request"), ""},
        {"an escape cut short", get(video + "%4"), status("400 Bad Request"), ""},
        {"a missing file inside", get(target(library_ / "abcdefghijk" / "none.mp4")), status("404 Not Found"), ""},
        {"a folder inside", get(target(library_ / "abcdefghijk")), status("404 Not Found"), ""},

        {"no version", fmt::format("GET {}\r\nHost: {}\r\n\r\n", video, host), closing("400 Bad Request"), ""},
        {"another version", fmt::format("GET {} HTTP/2.0\r\nHost: {}\r\n\r\n", video, host),
         closing("505 HTTP Version Not Supported"), ""},
        {"a version that is not one", fmt::format("GET {} HTTP/1.x\r\nHost: {}\r\n\r\n", video, host),
         closing("400 Bad Request"), ""},
        {"two spaces in the request line", fmt::format("GET  {} HTTP/1.1\r\nHost: {}\r\n\r\n", video, host),
         closing("400 Bad Request"), ""},
        {"a header without a colon", get(video, "Range bytes=0-1\r\n"), closing("400 Bad Request"), ""},
        {"white space before a header's colon", get(video, "Range : bytes=0-1\r\n"), closing("400 Bad Request"), ""},
        {"a folded header line", get(video, "Range: bytes=0-1\r\n  ,2-3\r\n"), closing("400 Bad Request"), ""},
        {"a control character in a header", get(video, "Range: bytes=0-1\x01\r\n"), closing("400 Bad Request"), ""},
        {"a target that is no path", get("*"), status("400 Bad Request"), ""},
    };
    for (const auto& c : cases) {
        auto r = serve(c.request, site());
        EXPECT_EQ(r.head, c.head) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
    }
}

// With the scope folder missing, or set to an empty path, even a file that exists in library_ gets
// 404 rather than 403.
TEST_F(AssetRulesTest, NothingIsServedWhileTheScopeFolderIsMissing) {
    auto r = serve(get(target(library_ / "abcdefghijk" / "abcdefghijk.mp4")), {kPort, std::string(kToken), root_ / "none"});
    EXPECT_EQ(r.head, status("404 Not Found"));
    auto unset = serve(get(target(library_ / "abcdefghijk" / "abcdefghijk.mp4")), {kPort, std::string(kToken), {}});
    EXPECT_EQ(unset.head, status("404 Not Found"));
}

#ifndef _WIN32
// Links are judged by where they lead: one leading out gives 403, one staying inside is served,
// and a path through a link to the library is served. A FIFO inside the library gives 404, because
// it is not a file.
TEST_F(AssetRulesTest, LinksAreJudgedByWhatTheyLeadToAndAFifoIsNoFile) {
    fs::create_symlink(root_ / "secret.txt", library_ / "out.txt");
    fs::create_symlink(library_ / "abcdefghijk" / "abcdefghijk.mp4", library_ / "in.mp4");
    fs::create_symlink(library_, root_ / "Videos" / "link-to-library");
    // Makes a named pipe that only its owner can read and write; the test stops if it cannot.
    ASSERT_EQ(::mkfifo((library_ / "pipe.mp4").c_str(), 0600), 0);
    struct Case {
        const char* what;
        fs::path file;
        std::string head;
    } cases[] = {
        {"a link leading out", library_ / "out.txt", status("403 Forbidden")},
        {"a link staying inside", library_ / "in.mp4", ok("video/mp4", 10)},
        {"a file reached through a link to the library", root_ / "Videos" / "link-to-library" / "in.mp4",
         ok("video/mp4", 10)},
        {"a FIFO", library_ / "pipe.mp4", status("404 Not Found")},
    };
    for (const auto& c : cases) EXPECT_EQ(serve(get(target(c.file)), site()).head, c.head) << c.what;

    // A library folder reached through a link is judged by its real path too.
    Site linked{kPort, std::string(kToken), root_ / "Videos" / "link-to-library"};
    // Here library_ lies under the Site's link, so in.mp4 is served, while out.txt, leading to
    // secret.txt, still gets 403.
    EXPECT_EQ(serve(get(target(library_ / "in.mp4")), linked).head, ok("video/mp4", 10));
    EXPECT_EQ(serve(get(target(library_ / "out.txt")), linked).head, status("403 Forbidden"));
}
#endif

// head_end returns the offset just past the first empty line, which is a line end (CRLF or LF)
// followed by another. "GET / HTTP/1.1\r\nHost: x\r\n\r\n" gives 16 + 9 + 2 = 27, the bare-LF form
// gives 24 and the mixed form 26. A lone trailing CR is not enough, so it gives npos, as do empty
// and unfinished texts; bytes after the head are not counted.
TEST(AssetHead, TheHeadEndsAtTheFirstEmptyLine) {
    struct Case {
        std::string received;
        std::size_t end;
    } cases[] = {
        {"", std::string::npos},
        {"GET / HTTP/1.1\r\nHost: x\r\n", std::string::npos},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r", std::string::npos},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\n\r\n", 27},
        {"GET / HTTP/1.1\nHost: x\n\n", 24},
        {"GET / HTTP/1.1\r\nHost: x\n\r\n", 26},
    };
    for (const auto& c : cases) EXPECT_EQ(head_end(c.received), c.end) << c.received;
}

// Every segment is percent-escaped except letters, digits and -._~, with '/' between segments. A
// space becomes %20, '#' becomes %23 and '%' itself becomes %25, so a name like %41 survives. Each
// byte of a multibyte UTF-8 name is escaped on its own. On Windows the drive's colon becomes %3A
// and backslashes become '/'.
TEST(AssetAddress, EachSegmentIsEscapedOnceLeavingOnlyUnreservedCharacters) {
#ifdef _WIN32
    EXPECT_EQ(address_path(fs::path(L"C:\\a b\\x#1%41~-._.mp4")), "/C%3A/a%20b/x%231%2541~-._.mp4");
#else
    EXPECT_EQ(address_path("/home/a b/x#1%41~-._.mp4"), "/home/a%20b/x%231%2541~-._.mp4");
    EXPECT_EQ(address_path("/it's (1)/\xE4\xB8\xAD.mp4"), "/it%27s%20%281%29/%E4%B8%AD.mp4");
#endif
}

}  // namespace
}  // namespace parlova::host::asset_rules
