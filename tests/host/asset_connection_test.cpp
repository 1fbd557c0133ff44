// The asset server's connections, on both systems: answers follow each other on one connection in
// the order asked, and connections that make no progress or exceed the bound are ended.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <string>

#include "host/asset_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlova::host {
namespace {

// A blocking client connection whose reads give up after 10 s.
class Client {
public:
    // Connects to the loopback address at port. The 10 s read limit makes a test that waits on a
    // silent server fail instead of hang. A failed connect is only recorded in connected_.
    explicit Client(int port) {
#ifdef _WIN32
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
        // SO_RCVTIMEO takes milliseconds in a DWORD on Windows and a timeval on other systems.
        DWORD limit = 10'000;
#else
        timeval limit{10, 0};
#endif
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() {
#ifdef _WIN32
        ::closesocket(fd_);
#else
        ::close(fd_);
#endif
    }
    bool connected() const { return connected_; }
    // send may write only part of the data, so the loop sends the rest. On an error it stops
    // silently, and the bytes it did not send show up as missing answers.
    void send(std::string_view data) {
        while (!data.empty()) {
            auto n = ::send(fd_, data.data(), static_cast<int>(data.size()), 0);
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Reads until the text holds `count` whole answers (head and Content-Length bytes each), or
    // the server ends the connection; everything read.
    std::string answers(int count) {
        // in_ keeps everything read across calls, so a later call returns earlier answers too:
        // after answers(1), answers(4) returns all four.
        while (complete() < count) {
            char buf[4096];
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero is the end of the stream, and a negative result is an error or the read limit;
            // either one ends reading and sets ended_.
            if (n <= 0) {
                ended_ = true;
                break;
            }
            in_.append(buf, static_cast<std::size_t>(n));
        }
        return in_;
    }
    // Whether the server ends the connection (the end of the stream or a reset) before the read
    // limit.
    bool ended_by_server() {
        if (ended_) return true;
        char buf[256];
        // Reads and drops any bytes still arriving until the server closes. An error other than a
        // reset, including the 10 s read limit, counts as not ended.
        for (;;) {
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0) return true;
            if (n < 0) {
#ifdef _WIN32
                return ::WSAGetLastError() == WSAECONNRESET;
#else
                return errno == ECONNRESET;
#endif
            }
        }
    }

private:
    // Counts whole answers in in_. Each head ends at its blank line, and its body is the next
    // Content-Length bytes when that header lies before the head's end, otherwise zero. For a head
    // whose blank line starts at 40 with Content-Length: 2, the answer is whole once in_ holds 46
    // bytes.
    int complete() const {
        int n = 0;
        std::size_t at = 0;
        for (;;) {
            auto end = in_.find("\r\n\r\n", at);
            if (end == std::string::npos) return n;
            auto length_at = in_.find("Content-Length: ", at);
            // 16 is the length of "Content-Length: "; stoul stops at the CR that follows the
            // number.
            std::size_t length = length_at < end ? std::stoul(in_.substr(length_at + 16)) : 0;
            if (in_.size() < end + 4 + length) return n;
            at = end + 4 + length;
            ++n;
        }
    }

#ifdef _WIN32
    SOCKET fd_ = INVALID_SOCKET;
#else
    int fd_ = -1;
#endif
    bool connected_ = false;
    bool ended_ = false;
    std::string in_;
};

class AssetConnections : public ::testing::Test {
protected:
    // The random suffix keeps runs apart. In the ten-byte file "0123456789" each byte equals its
    // offset, so a body shows which bytes were sent.
    void SetUp() override {
        library_ = fs::temp_directory_path() / fmt::format("parlova-asset-connections-{}", std::random_device{}()) / "Parlova";
        fs::create_directories(library_ / "abcdefghijk");
        std::ofstream(library_ / "abcdefghijk" / "abcdefghijk.mp4", std::ios::binary) << "0123456789";
    }
    void TearDown() override {
        // The server is ended before its library is removed. The error_code form keeps remove_all
        // from throwing.
        server_.reset();
        std::error_code ec;
        fs::remove_all(library_.parent_path(), ec);
    }

    void start(AssetServer::Options options) {
        auto started = AssetServer::start([this] { return library_; }, options);
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
    }

    std::string request(std::string_view range, std::string_view more = "") const {
        const std::string address = server_->address_of(library_ / "abcdefghijk" / "abcdefghijk.mp4");
        // Keeps the address from the first '/' after its seventh character on, and sends that part
        // as the request target.
        const std::string target = address.substr(address.find('/', 7));
        return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nRange: bytes={}\r\n{}\r\n", target,
                           server_->port(), range, more);
    }

    fs::path library_;
    std::unique_ptr<AssetServer> server_;
};

// Joins the bodies of a run of answers with '|'. Each body runs from a head's blank line to the
// next "HTTP/1.1 " or to the end, so two answers with bodies 01 and 23 give "01|23|".
std::string bodies(const std::string& answers) {
    std::string out;
    for (std::size_t at = 0;;) {
        auto end = answers.find("\r\n\r\n", at);
        if (end == std::string::npos) return out;
        auto next = answers.find("HTTP/1.1 ", end);
        out += answers.substr(end + 4, next == std::string::npos ? std::string::npos : next - end - 4) + "|";
        if (next == std::string::npos) return out;
        at = next;
    }
}

TEST_F(AssetConnections, AnswersFollowEachOtherOnOneConnectionInTheOrderAsked) {
    start({});
    Client client(server_->port());
    ASSERT_TRUE(client.connected());
    client.send(request("0-1"));
    EXPECT_EQ(bodies(client.answers(1)), "01|");
    // Three at once, the last one asking to end the connection.
    client.send(request("2-3") + request("-2") + request("4-", "Connection: close\r\n"));
    // 2-3 gives 23, -2 gives the last two bytes, 89, and 4- gives bytes 4 to the end, 456789.
    EXPECT_EQ(bodies(client.answers(4)), "01|23|89|456789|");
    EXPECT_TRUE(client.ended_by_server());
}

// With a 300 ms idle time, a connection that sent nothing, one stuck in its head and one already
// answered are all ended. A new connection afterwards is still served, and -1 gives the last byte,
// 9.
TEST_F(AssetConnections, ConnectionsWithoutProgressEndAfterTheIdleTime) {
    start({.idle_timeout = 300ms});
    Client idle(server_->port()), slow(server_->port()), answered(server_->port());
    ASSERT_TRUE(idle.connected() && slow.connected() && answered.connected());
    slow.send("GET / HTTP/1.1\r\nHo");
    answered.send(request("0-3"));
    EXPECT_EQ(bodies(answered.answers(1)), "0123|");
    EXPECT_TRUE(idle.ended_by_server());
    EXPECT_TRUE(slow.ended_by_server());
    EXPECT_TRUE(answered.ended_by_server());

    Client after(server_->port());
    after.send(request("-1"));
    EXPECT_EQ(bodies(after.answers(1)), "9|");
}

TEST_F(AssetConnections, PastTheBoundTheOldestIdleConnectionMakesRoom) {
    start({.max_connections = 2});
    Client first(server_->port());
    first.send(request("0-0"));
    EXPECT_EQ(bodies(first.answers(1)), "0|");
    Client second(server_->port());
    second.send(request("1-1"));
    EXPECT_EQ(bodies(second.answers(1)), "1|");
    // A third connection ends the first (idle longest); the second stays and answers again.
    Client third(server_->port());
    third.send(request("2-2"));
    EXPECT_EQ(bodies(third.answers(1)), "2|");
    EXPECT_TRUE(first.ended_by_server());
    second.send(request("3-3"));
    // The second connection's text still holds its first answer, so two bodies are expected.
    EXPECT_EQ(bodies(second.answers(2)), "1|3|");
}

}  // namespace
}  // namespace parlova::host
